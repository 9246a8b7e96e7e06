// The escapes a JSON string may hold, as reading decodes them.
//
// The reader and the canonical rewriter both decode strings with escapes and
// must give the same characters for every one, so the letters, the hex digits
// and the surrogate ranges are defined once, here. What an escape that breaks
// these rules is called, and where, is the reader's business alone.
#pragma once

#include <cstdint>

namespace talvane::detail {

/// The character a one-letter escape stands for (\" \\ \/ \b \f \n \r \t), or 0
/// for every other letter, `u` included.
[[nodiscard]] constexpr char short_escape_character(char letter) noexcept {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

/// The value of one hex digit of either case, or -1 when `c` is none.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The 16-bit value of the four hex digits at `four`, or -1 when one of them is no hex digit.
[[nodiscard]] constexpr std::int32_t hex_quad_value(const char* four) noexcept {
  std::int32_t sum = 0;
  bool all_hex = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(four[i]);
    all_hex = all_hex && digit >= 0;
    sum = sum * 16 + (digit & 0xF);
  }
  return all_hex ? sum : -1;
}

/// True for the first unit of a surrogate pair (D800 to DBFF).
[[nodiscard]] constexpr bool is_leading_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

/// True for the second unit of a surrogate pair (DC00 to DFFF).
[[nodiscard]] constexpr bool is_trailing_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// The character a leading and a trailing surrogate stand for together.
[[nodiscard]] constexpr std::uint32_t combined_surrogates(std::uint32_t leading, std::uint32_t trailing) noexcept {
  return 0x10000 + ((leading - 0xD800) << 10) + (trailing - 0xDC00);
}

}  // namespace talvane::detail
