// The digest text: SHA-256 from libcrypto, written as lower-case hex.
//
// The chain walk takes one digest per action-log entry, millions per run, over
// texts of a few hundred bytes, so the per-call overhead matters as much as the
// hashing itself. libcrypto's own SHA-256 context calls hash such a text for
// little more than the cost of its blocks; the provider calls cost about a
// third more per link (bench/digest_bench measures both). The context calls are
// also untouched by libcrypto's configuration: no configuration file is read
// and no provider is loaded, so the digests come out the same whatever
// OPENSSL_CONF or the machine's openssl.cnf asks for (a provider that is not
// installed, default properties nothing satisfies, a file that does not parse),
// and a short run does not pay for reading it. They are deprecated, not gone,
// in libcrypto 3: every digest here, streamed or not, uses them while the
// library offers them.
//
// A build whose libcrypto lacks them takes the provider calls, fetching SHA-256
// from a library context of its own with the default provider loaded into it
// explicitly, so that what the configuration says of the process-wide context
// (its providers, its default properties) does not reach the digests either.

// Declares the low-level context calls without deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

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

// Once SHA-256 is to hand (prepare_digests), libcrypto fails these calls only
// for an exhausted heap; hashing bytes in memory has no failure of its own.
// Going on would give a digest text that is wrong, so a failure ends here.
void require(bool succeeded) {
  if (!succeeded) std::abort();
}

// ---- The provider calls ------------------------------------------------------

// libcrypto's text for the oldest error on this thread's queue, which is then emptied.
std::string libcrypto_error(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_peek_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

struct LibraryFree {
  void operator()(OSSL_LIB_CTX* library) const noexcept { OSSL_LIB_CTX_free(library); }
};
using LibraryHandle = std::unique_ptr<OSSL_LIB_CTX, LibraryFree>;

struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const noexcept { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderUnload>;

struct MethodFree {
  void operator()(EVP_MD* method) const noexcept { EVP_MD_free(method); }
};
using MethodHandle = std::unique_ptr<EVP_MD, MethodFree>;

// SHA-256 from a library context of the digest's own, which reads no
// configuration, with the default provider loaded into it.
struct ProviderSha256 {
  // Released in the reverse order: the method, the provider, then the context.
  LibraryHandle library;
  ProviderHandle provider;
  MethodHandle method;
  std::string failure;  // why there is no method
};

ProviderSha256 fetch_provider_sha256(const char* properties) {
  ProviderSha256 made;
  made.library.reset(OSSL_LIB_CTX_new());
  if (!made.library) {
    made.failure = libcrypto_error("no libcrypto library context");
    return made;
  }
  // Loading it by name keeps libcrypto from choosing what to load.
  made.provider.reset(OSSL_PROVIDER_load(made.library.get(), "default"));
  if (!made.provider) {
    made.failure = libcrypto_error("libcrypto's default provider could not be loaded");
    return made;
  }
  made.method.reset(EVP_MD_fetch(made.library.get(), "SHA256", properties));
  if (!made.method) made.failure = libcrypto_error("libcrypto's default provider offers no SHA-256");
  return made;
}

// Made once and never released: the method is immutable and shared by all
// contexts and threads, and a digest taken while the process exits still finds it.
const ProviderSha256& provider_sha256() {
  static const ProviderSha256* const made = new ProviderSha256(fetch_provider_sha256(""));
  return *made;
}

const EVP_MD* sha256_method() {
  const EVP_MD* method = provider_sha256().method.get();
  require(method != nullptr);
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

// ---- The context calls, where libcrypto has them -------------------------------

#ifndef OPENSSL_NO_DEPRECATED_3_0
constexpr bool kContextCalls = true;

void start(SHA256_CTX& context) { require(SHA256_Init(&context) == 1); }

void add(SHA256_CTX& context, std::string_view bytes) {
  require(SHA256_Update(&context, bytes.data(), bytes.size()) == 1);
}

void finish_into(SHA256_CTX& context, DigestHex& out) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  require(SHA256_Final(digest, &context) == 1);
  write_hex(digest, out);
}
#else
constexpr bool kContextCalls = false;
#endif

}  // namespace

namespace detail {

void digest_hex_by_provider(std::string_view bytes, DigestHex& out) {
  // Measured faster than the one-shot call, which makes and frees a context each time.
  thread_local const ContextHandle context = new_context();
  start(context.get());
  add(context.get(), bytes);
  finish_into(context.get(), out);
}

std::optional<std::string> provider_sha256_failure(const char* properties) {
  ProviderSha256 fetched = fetch_provider_sha256(properties);
  if (fetched.method) return std::nullopt;
  return std::move(fetched.failure);
}

}  // namespace detail

std::optional<std::string> prepare_digests() {
  if (kContextCalls) return std::nullopt;
  const ProviderSha256& sha256 = provider_sha256();
  if (sha256.method) return std::nullopt;
  return sha256.failure;
}

void digest_hex(std::string_view bytes, DigestHex& out) {
#ifndef OPENSSL_NO_DEPRECATED_3_0
  // The context lives on the stack: nothing is allocated or looked up per call.
  SHA256_CTX context;
  start(context);
  add(context, bytes);
  finish_into(context, out);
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
#ifndef OPENSSL_NO_DEPRECATED_3_0
  SHA256_CTX state;
  SHA256_CTX& handle() noexcept { return state; }
#else
  ContextHandle state = new_context();
  EVP_MD_CTX* handle() noexcept { return state.get(); }
#endif
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { start(context_->handle()); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Sha256::Context& Sha256::context() {
  // A moved-from object has given its context away; it starts an empty message.
  if (!context_) *this = Sha256();
  return *context_;
}

void Sha256::update(std::string_view bytes) { add(context().handle(), bytes); }

void Sha256::finish_hex(DigestHex& out) {
  Context& context = this->context();
  finish_into(context.handle(), out);
  start(context.handle());
}

std::string Sha256::finish_text() {
  DigestHex hex;
  finish_hex(hex);
  return std::string(hex.data(), hex.size());
}

}  // namespace talvane
