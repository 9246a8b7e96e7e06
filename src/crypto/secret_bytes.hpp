// Secrets of the review service: random bytes for tokens, session ids, CSRF
// tokens and set ids, and comparing a presented secret with a kept one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::crypto {

/// `count` bytes from libcrypto's random generator, or nothing when it cannot
/// give them (never predictable bytes in their place).
[[nodiscard]] std::optional<std::string> random_bytes(std::size_t count);

/// Whether `a` equals `b`, in a time that depends on their lengths only, so
/// that how long a comparison takes tells nothing of a secret.
[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept;

}  // namespace talvane::crypto
