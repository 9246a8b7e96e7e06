// The digest text: SHA-256 written as 64 lower-case hexadecimal characters.
//
// It is the only digest form in the evidence. Stored digests are compared with
// it byte for byte, and each chain link is the digest text of a text that
// begins with the previous link, so its exact form is itself digested.
//
// SHA-256 comes from libcrypto, in a way that no libcrypto configuration (the
// machine's or one named by OPENSSL_CONF) can change or take away. Whether it
// can be had at all is settled once per process, on first use: a verification
// reports it as its first load failure (LoadStage::ComputeDigest); a program
// that takes digests itself may ask prepare_digests first, to say so before it starts.
//
// Example:
//   if (std::optional<std::string> why = talvane::prepare_digests()) return fail(*why);
//   std::string hex = talvane::digest_text("abc");
//   // hex == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
//
//   talvane::Sha256 log_digest;          // the same, fed in pieces
//   log_digest.update("a");
//   log_digest.update("bc");
//   std::string same = log_digest.finish_text();
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

/// The 64 characters of a digest text, without a heap allocation.
using DigestHex = std::array<char, 64>;

/// Why SHA-256 cannot be computed in this process (libcrypto cannot provide it,
/// or memory ran out), or nothing when it can. Settled on the first call; the
/// functions below must not be used while it gives a reason: they would end the process.
[[nodiscard]] std::optional<std::string> prepare_digests();

/// The digest text of `bytes`.
[[nodiscard]] std::string digest_text(std::string_view bytes);

/// SHA-256 over bytes that arrive in pieces. A moved-from object is usable
/// again: it starts a new, empty message.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  /// Adds `bytes` to the message.
  void update(std::string_view bytes);
  /// The digest text of everything added since construction or the last finish;
  /// the object then starts a new, empty message.
  [[nodiscard]] std::string finish_text();
  /// The same, written into `out` without allocating.
  void finish_hex(DigestHex& out);

 private:
  struct Context;
  Context& context();
  std::unique_ptr<Context> context_;
};

}  // namespace talvane
