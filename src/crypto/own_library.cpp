/*
 * Builds a private libcrypto context with its provider, and keeps one such context for the whole
 * process, made when either accessor is first called.
 */
#include "crypto/own_library.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace talvane::crypto {

void LibraryFree::operator()(OSSL_LIB_CTX* library) const noexcept { OSSL_LIB_CTX_free(library); }
void ProviderUnload::operator()(OSSL_PROVIDER* provider) const noexcept { OSSL_PROVIDER_unload(provider); }

std::string libcrypto_error(std::string_view what) {
  std::string text(what);
  // Peeking leaves the error queued, so the clear below is what keeps it out of a later message.
  // With code 0 the text is `what` alone.
  if (const unsigned long code = ERR_peek_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

OwnLibrary make_own_library() {
  OwnLibrary made;
  made.library.reset(OSSL_LIB_CTX_new());
  if (!made.library) {
    made.failure = libcrypto_error("no libcrypto library context");
    return made;
  }
  // Loading it by name keeps libcrypto from choosing what to load.
  made.provider.reset(OSSL_PROVIDER_load(made.library.get(), "default"));
  if (!made.provider) {
    made.failure = libcrypto_error("libcrypto's default provider could not be loaded");
    // A context without its provider is dropped, so a null library always comes with a failure
    // text.
    made.library.reset();
  }
  return made;
}

namespace {

const OwnLibrary& process_library() {
  // Initialised once even when threads race here; a failure is kept too, and no later call tries
  // again.
  static const OwnLibrary* const made = new OwnLibrary(make_own_library());
  return *made;
}

}  // namespace

OSSL_LIB_CTX* own_library() noexcept { return process_library().library.get(); }

const std::string& own_library_failure() noexcept { return process_library().failure; }

}  // namespace talvane::crypto
