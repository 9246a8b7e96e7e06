/*
 * Makes random texts for secrets and set ids, and digests secrets for keeping. Both makers go
 * through random_text and differ only in the number of bytes; a failed generator comes back as
 * nothing, which callers must check. looks_like_set_id judges the form alone, so a text that
 * passes may still name no set.
 */
#include "serve/service_secrets.hpp"

#include <algorithm>

#include "crypto/secret_bytes.hpp"
#include "crypto/sha256.hpp"
#include "text/base64.hpp"

namespace talvane::serve {
namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSetIdBytes = 16;
// 16 bytes at 6 bits a character fill 21 characters, and the last 2 bits take one more.
constexpr std::size_t kSetIdLength = 22;  // 128 bits in base64url, unpadded

std::optional<std::string> random_text(std::size_t bytes) {
  std::optional<std::string> random = crypto::random_bytes(bytes);
  if (!random) return std::nullopt;
  return detail::encode_base64url_unpadded(*random);
}

}  // namespace

std::optional<std::string> new_secret() { return random_text(kSecretBytes); }

std::optional<std::string> new_set_id() { return random_text(kSetIdBytes); }

store::SecretDigest secret_digest(std::string_view secret) {
  crypto::Sha256Bytes digest;
  crypto::sha256(secret, digest);
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

bool looks_like_set_id(std::string_view text) noexcept {
  return text.size() == kSetIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

}  // namespace talvane::serve
