/*
 * Draws random bytes and compares secrets through libcrypto.
 */
#include "crypto/secret_bytes.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace talvane::crypto {

std::optional<std::string> random_bytes(std::size_t count) {
  // RAND_bytes takes an int, so a larger count would not survive the cast below.
  if (count > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept {
  // CRYPTO_memcmp reads one length from both sides, so unequal sizes must leave first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace talvane::crypto
