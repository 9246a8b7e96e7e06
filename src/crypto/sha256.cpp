// Declares the low-level context calls without deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "crypto/own_library.hpp"

namespace talvane::crypto {

namespace {

// Once SHA-256 is to hand (sha256_unavailable), libcrypto fails these calls
// only for an exhausted heap; hashing bytes in memory has no failure of its
// own. Going on would give a digest that is wrong, so a failure ends here.
void require(bool succeeded) {
  if (!succeeded) std::abort();
}

// ---- The provider calls ------------------------------------------------------

struct MethodFree {
  void operator()(EVP_MD* method) const noexcept { EVP_MD_free(method); }
};
using MethodHandle = std::unique_ptr<EVP_MD, MethodFree>;

// SHA-256 fetched from a library context, or why it could not be.
struct FetchedSha256 {
  MethodHandle method;
  std::string failure;
};

FetchedSha256 fetch_sha256(OSSL_LIB_CTX* library, const std::string& library_failure, const char* properties) {
  FetchedSha256 fetched;
  if (library == nullptr) {
    fetched.failure = library_failure;
    return fetched;
  }
  fetched.method.reset(EVP_MD_fetch(library, "SHA256", properties));
  if (!fetched.method) fetched.failure = libcrypto_error("libcrypto's default provider offers no SHA-256");
  return fetched;
}

// Fetched once and never released: the method is immutable and shared by all
// contexts and threads, and a digest taken while the process exits still finds it.
const FetchedSha256& provider_sha256() {
  static const FetchedSha256* const made = new FetchedSha256(fetch_sha256(own_library(), own_library_failure(), ""));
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

void finish_into(EVP_MD_CTX* context, Sha256Bytes& out) {
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context, out.data(), &length) == 1 && length == kSha256Bytes);
}

// ---- The context calls, where libcrypto has them -------------------------------

#ifndef OPENSSL_NO_DEPRECATED_3_0
constexpr bool kContextCalls = true;

void start(SHA256_CTX& context) { require(SHA256_Init(&context) == 1); }

void add(SHA256_CTX& context, std::string_view bytes) {
  require(SHA256_Update(&context, bytes.data(), bytes.size()) == 1);
}

void finish_into(SHA256_CTX& context, Sha256Bytes& out) { require(SHA256_Final(out.data(), &context) == 1); }
#else
constexpr bool kContextCalls = false;
#endif

}  // namespace

std::optional<std::string> sha256_unavailable() {
  if (kContextCalls) return std::nullopt;
  const FetchedSha256& fetched = provider_sha256();
  if (fetched.method) return std::nullopt;
  return fetched.failure;
}

void sha256_by_provider(std::string_view bytes, Sha256Bytes& out) {
  // Measured faster than the one-shot call, which makes and frees a context each time.
  thread_local const ContextHandle context = new_context();
  start(context.get());
  add(context.get(), bytes);
  finish_into(context.get(), out);
}

std::optional<std::string> provider_sha256_failure(const char* properties) {
  const OwnLibrary library = make_own_library();
  FetchedSha256 fetched = fetch_sha256(library.library.get(), library.failure, properties);
  if (fetched.method) return std::nullopt;
  return std::move(fetched.failure);
}

void sha256(std::string_view bytes, Sha256Bytes& out) {
#ifndef OPENSSL_NO_DEPRECATED_3_0
  // The context lives on the stack: nothing is allocated or looked up per call.
  SHA256_CTX context;
  start(context);
  add(context, bytes);
  finish_into(context, out);
#else
  sha256_by_provider(bytes, out);
#endif
}

struct Sha256Stream::State {
#ifndef OPENSSL_NO_DEPRECATED_3_0
  SHA256_CTX state;
  SHA256_CTX& handle() noexcept { return state; }
#else
  ContextHandle state = new_context();
  EVP_MD_CTX* handle() noexcept { return state.get(); }
#endif
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { start(state_->handle()); }
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { add(state_->handle(), bytes); }

void Sha256Stream::finish(Sha256Bytes& out) {
  finish_into(state_->handle(), out);
  start(state_->handle());
}

}  // namespace talvane::crypto
