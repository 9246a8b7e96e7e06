// The digest text: SHA-256 (from the crypto room) written as lower-case hex.

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "checks/digest_hex.hpp"
#include "checks/digest_provider.hpp"
#include "crypto/sha256.hpp"
#include "talvane/digest.hpp"
#include "text/hex_digits.hpp"

namespace talvane {

namespace {

// The two lower-case hexadecimal digits of every byte, high digit first.
constexpr std::array<char, 512> make_hex_pairs() {
  // Byte b has its digits at 2b and 2b + 1: 0x3A is 58, so '3' sits at 116 and 'a' at 117.
  std::array<char, 512> pairs{};
  for (int byte = 0; byte < 256; ++byte) {
    pairs[static_cast<std::size_t>(2 * byte)] = detail::kHexDigits[byte >> 4];
    pairs[static_cast<std::size_t>(2 * byte + 1)] = detail::kHexDigits[byte & 0xF];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = make_hex_pairs();

// Copies one ready pair per digest byte, so 32 bytes fill 64 characters; no terminator is written.
void write_hex(const crypto::Sha256Bytes& digest, DigestHex& out) noexcept {
  for (std::size_t i = 0; i < digest.size(); ++i) std::memcpy(&out[2 * i], &kHexPairs[2 * std::size_t{digest[i]}], 2);
}

}  // namespace

namespace detail {

// Differs from digest_hex only in calling sha256_by_provider; the hex is written by the same
// helper, so equal digests give equal text.
void digest_hex_by_provider(std::string_view bytes, DigestHex& out) {
  crypto::Sha256Bytes digest;
  crypto::sha256_by_provider(bytes, digest);
  write_hex(digest, out);
}

}  // namespace detail

std::optional<std::string> prepare_digests() { return crypto::sha256_unavailable(); }

void detail::digest_hex(std::string_view bytes, DigestHex& out) {
  crypto::Sha256Bytes digest;
  crypto::sha256(bytes, digest);
  write_hex(digest, out);
}

std::string digest_text(std::string_view bytes) {
  DigestHex hex;
  detail::digest_hex(bytes, hex);
  // The length is passed explicitly because the array has no terminating zero.
  return std::string(hex.data(), hex.size());
}

struct Sha256::Context {
  crypto::Sha256Stream stream;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
// The destructor and the moves are defaulted here, where Context is a complete type, because
// unique_ptr needs that to delete it.
Sha256::~Sha256() = default;

// Both update and finish_hex reach the stream through this function, so neither dereferences the
// null pointer that a move leaves behind.
Sha256::Context& Sha256::context() {
  // A moved-from object has given its context away; it starts an empty message.
  if (!context_) *this = Sha256();
  return *context_;
}

void Sha256::update(std::string_view bytes) { context().stream.update(bytes); }

void Sha256::finish_hex(DigestHex& out) {
  crypto::Sha256Bytes digest;
  context().stream.finish(digest);
  write_hex(digest, out);
}

std::string Sha256::finish_text() {
  DigestHex hex;
  finish_hex(hex);
  return std::string(hex.data(), hex.size());
}

}  // namespace talvane
