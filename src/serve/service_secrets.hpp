// The service's random secrets and ids, and the digests it keeps of secrets.
//
// Tokens, session ids and CSRF tokens are 256 random bits; set ids are 128.
// All are written in base64url, so they fit in a URL, a header and a cookie
// unchanged. Of tokens and session ids only the SHA-256 is kept: a copy of the
// database gives no way in. A presented secret is looked up by its digest, so
// the time a lookup takes depends on the digest, never on the secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace talvane::serve {

/// A new token, session id or CSRF token; nothing when the random generator fails.
[[nodiscard]] std::optional<std::string> new_secret();
/// A new set id (22 characters); nothing when the random generator fails.
[[nodiscard]] std::optional<std::string> new_set_id();
/// What is kept of a secret: its SHA-256.
[[nodiscard]] store::SecretDigest secret_digest(std::string_view secret);
/// Whether `text` could be an id new_set_id made (so a path's id is checked before any lookup).
[[nodiscard]] bool looks_like_set_id(std::string_view text) noexcept;

}  // namespace talvane::serve
