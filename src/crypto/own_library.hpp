// The libcrypto library context that the digests and the signature checks
// fetch their algorithms from: one of the system's own, with libcrypto's
// default provider loaded into it by name and no configuration read, so that
// what OPENSSL_CONF or the machine's openssl.cnf says of the process-wide
// context (its providers, its default properties, a file that does not parse)
// changes no digest and no signature verdict.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace talvane::crypto {

struct LibraryFree {
  void operator()(OSSL_LIB_CTX* library) const noexcept;
};
struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const noexcept;
};

/// A library context with the default provider loaded, or why there is none.
struct OwnLibrary {
  // Released in the reverse order: the provider, then the context.
  std::unique_ptr<OSSL_LIB_CTX, LibraryFree> library;
  std::unique_ptr<OSSL_PROVIDER, ProviderUnload> provider;
  std::string failure;  // empty when the context is ready
};

/// Sets up a new library context as described above.
[[nodiscard]] OwnLibrary make_own_library();

/// The process's context, made on first use and never released (algorithms
/// fetched from it stay valid while the process exits); null when it could
/// not be made, and own_library_failure() says why.
[[nodiscard]] OSSL_LIB_CTX* own_library() noexcept;
[[nodiscard]] const std::string& own_library_failure() noexcept;

/// `what`, followed by libcrypto's text for the oldest error on this thread's
/// queue; the queue is then emptied.
[[nodiscard]] std::string libcrypto_error(std::string_view what);

}  // namespace talvane::crypto
