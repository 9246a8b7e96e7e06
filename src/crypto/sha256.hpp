// SHA-256 from libcrypto, as raw digest bytes: the hash under every digest
// text of the evidence (written as hex by the checks room) and under key
// fingerprints.
//
// The chain walk takes one digest per action-log entry, millions per run, over
// texts of a few hundred bytes, so the per-call overhead matters as much as the
// hashing itself. libcrypto's own SHA-256 context calls hash such a text for
// little more than the cost of its blocks; the provider calls cost about a
// third more per link (bench/digest_bench measures both). The context calls are
// also untouched by libcrypto's configuration: no configuration file is read
// and no provider is loaded, so the digests come out the same whatever
// OPENSSL_CONF or the machine's openssl.cnf asks for, and a short run does not
// pay for reading it. They are deprecated, not gone, in libcrypto 3: every
// SHA-256 here, streamed or not, uses them while the library offers them. A
// build whose libcrypto lacks them takes the provider calls, fetching SHA-256
// from the system's own library context (crypto/own_library.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::crypto {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Bytes = std::array<unsigned char, kSha256Bytes>;

/// Why SHA-256 cannot be computed in this process, or nothing when it can.
/// Settled on the first call; the functions below must not be used while it
/// gives a reason: they would end the process.
[[nodiscard]] std::optional<std::string> sha256_unavailable();

/// The SHA-256 of `bytes`.
void sha256(std::string_view bytes, Sha256Bytes& out);

/// The same through the provider calls, whichever way sha256 takes; kept
/// callable so that tests hold the two to the same digests and the same
/// independence from the configuration.
void sha256_by_provider(std::string_view bytes, Sha256Bytes& out);

/// Why SHA-256 cannot be fetched under `properties` from a library context set
/// up as the system's own, or nothing when it can.
[[nodiscard]] std::optional<std::string> provider_sha256_failure(const char* properties);

/// SHA-256 over bytes that arrive in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  void update(std::string_view bytes);
  /// The digest of everything added since construction or the last finish;
  /// the stream then starts a new, empty message.
  void finish(Sha256Bytes& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvane::crypto
