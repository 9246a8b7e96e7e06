// The digest text: SHA-256 from libcrypto, written as lower-case hex.
//
// The chain walk takes one digest per action-log entry, millions per run, over
// texts of a few hundred bytes, so the per-call overhead matters as much as the
// hashing itself. libcrypto's own SHA-256 context calls hash such a text for
// little more than the cost of its blocks; the provider calls cost about a
// third more per link (bench/digest_bench measures both). Those context calls
// are deprecated, not gone, in libcrypto 3: they are used for the link digests
// while the library offers them. Streamed digests (the log, the asset) go
// through the provider calls, whose overhead is nothing next to megabytes:
// the SHA-256 method is fetched once for the process and the context reused.

// Declares the low-level context calls without deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "checks/digest_provider.hpp"
#include "talvane/digest.hpp"
#include "text/hex_digits.hpp"

namespace talvane {

namespace {

constexpr std::size_t kDigestBytes = 32;

// The two lower-case hexadecimal digits of every byte, high digit first.
constexpr std::array<char, 512> make_hex_pairs() {
  std::array<char, 512> pairs{};
  for (int byte = 0; byte < 256; ++byte) {
    pairs[static_cast<std::size_t>(2 * byte)] = detail::kHexDigits[byte >> 4];
    pairs[static_cast<std::size_t>(2 * byte + 1)] = detail::kHexDigits[byte & 0xF];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = make_hex_pairs();

void write_hex(const unsigned char* digest, DigestHex& out) noexcept {
  for (std::size_t i = 0; i < kDigestBytes; ++i) std::memcpy(&out[2 * i], &kHexPairs[2 * std::size_t{digest[i]}], 2);
}

// libcrypto reports failure of these calls only for a broken installation or an
// exhausted heap; SHA-256 over bytes in memory has no failure of its own. Going
// on would print a digest text that is wrong, so a failure ends here.
void require(bool succeeded) {
  if (!succeeded) std::abort();
}

// Kept for the life of the process: the method is immutable and shared by all
// contexts and threads.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    require(fetched != nullptr);
    return fetched;
  }();
  return method;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using ContextHandle = std::unique_ptr<EVP_MD_CTX, ContextFree>;

ContextHandle new_context() {
  ContextHandle context(EVP_MD_CTX_new());
  require(context != nullptr);
  return context;
}

void start(EVP_MD_CTX* context) { require(EVP_DigestInit_ex2(context, sha256_method(), nullptr) == 1); }

void add(EVP_MD_CTX* context, std::string_view bytes) {
  require(EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1);
}

void finish_into(EVP_MD_CTX* context, DigestHex& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context, digest, &length) == 1 && length == kDigestBytes);
  write_hex(digest, out);
}

}  // namespace

namespace detail {

// The provider calls, for a build whose libcrypto lacks the context calls;
// tests hold both ways to the same digests.
void digest_hex_by_provider(std::string_view bytes, DigestHex& out) {
  // Measured faster than the one-shot call, which makes and frees a context each time.
  thread_local const ContextHandle context = new_context();
  start(context.get());
  add(context.get(), bytes);
  finish_into(context.get(), out);
}

}  // namespace detail

void digest_hex(std::string_view bytes, DigestHex& out) {
#ifndef OPENSSL_NO_DEPRECATED_3_0
  // The context lives on the stack: nothing is allocated or looked up per call.
  SHA256_CTX context;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  require(SHA256_Init(&context) == 1 && SHA256_Update(&context, bytes.data(), bytes.size()) == 1 &&
          SHA256_Final(digest, &context) == 1);
  write_hex(digest, out);
#else
  detail::digest_hex_by_provider(bytes, out);
#endif
}

std::string digest_text(std::string_view bytes) {
  DigestHex hex;
  digest_hex(bytes, hex);
  return std::string(hex.data(), hex.size());
}

struct Sha256::Context {
  ContextHandle handle = new_context();
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { start(context_->handle.get()); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { add(context_->handle.get(), bytes); }

void Sha256::finish_hex(DigestHex& out) {
  finish_into(context_->handle.get(), out);
  start(context_->handle.get());
}

std::string Sha256::finish_text() {
  DigestHex hex;
  finish_hex(hex);
  return std::string(hex.data(), hex.size());
}

}  // namespace talvane
