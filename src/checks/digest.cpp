// The digest text: SHA-256 from libcrypto, written as lower-case hex.
//
// The chain walk takes one digest per action-log entry, millions per run, over
// texts of a few hundred bytes, so the per-call overhead matters as much as the
// hashing itself: the SHA-256 method is fetched from the provider once for the
// process (an implicit fetch on every call costs a lookup each time), and each
// thread keeps one digest context that is re-initialised rather than
// re-allocated.

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "talvane/digest.hpp"

namespace talvane {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kDigestBytes = 32;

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
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0xF];
  }
}

}  // namespace

void digest_hex(std::string_view bytes, DigestHex& out) {
  // Measured faster than the one-shot call, which makes and frees a context each time.
  thread_local const ContextHandle context = new_context();
  start(context.get());
  add(context.get(), bytes);
  finish_into(context.get(), out);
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
