// Pieces of the canonical text writer that other fast paths share with it.
//
// The chain walk needs the canonical text of an entry's params, and the log
// digest needs the canonical text of the whole entry, which holds the params
// text unchanged after "params": so the entry is written once and the params
// text is taken from it instead of being written a second time. Number texts
// and string escapes are written by one function each wherever canonical text
// is made, so that every way of making it gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/string_scan.hpp"
#include "talvane/json.hpp"
#include "text/hex_digits.hpp"

namespace talvane::detail {

/// Where a piece of text lies in a buffer, as byte offsets.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Appends the canonical text of `value` to `out` exactly as
/// append_canonical_text does, and gives where the canonical text of the value
/// of its member `key` lies in `out`; nullopt when `value` is no object or has
/// no such member.
[[nodiscard]] std::optional<TextSpan> append_canonical_text_locating(const JsonValue& value, std::string_view key,
                                                                     std::string& out);

/// is_integer_of_its_class for more than 18 digits, kept out of line.
[[nodiscard]] bool is_long_integer_of_its_class(bool negative, std::string_view digits) noexcept;

/// True when an integer written as `digits` (plain digits: no leading zero
/// unless a lone one), after a minus when `negative`, is read as an integer:
/// 0 to 2^64-1, or -2^63 to -1. Such an integer is its own canonical text; any
/// other (minus zero, or too large for 64 bits) is read as a double.
[[nodiscard]] inline bool is_integer_of_its_class(bool negative, std::string_view digits) noexcept {
  // Up to 18 digits fit either class: most integers are decided here, but minus zero.
  constexpr std::size_t kDigitsOfEitherClass = 18;
  if (digits.size() <= kDigitsOfEitherClass) return !negative || digits[0] != '0';
  return is_long_integer_of_its_class(negative, digits);
}

/// The longest number text: "-1.7976931348623157e+308" and the integers' 20 digits and sign fit.
inline constexpr std::size_t kMaxNumberText = 24;

/// Writes the canonical text of `number` (a number value) at `out`, which has
/// room for kMaxNumberText bytes, and returns the end of what it wrote.
[[nodiscard]] char* write_number_text(const JsonValue& number, char* out) noexcept;

// For every byte, what follows the backslash of its escape, or 0 when the byte
// is written as it is. 'u' stands for the six-byte form \u00xx. Nothing outside
// the control bytes, the quotation mark and the backslash is escaped: not the
// solidus, not DEL, not any byte of a non-ASCII character.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
/// The escape of every byte in canonical text (0: the byte itself).
inline constexpr std::array<char, 256> kEscape = make_escape_table();

// The bytes that need an escape are exactly those that end a plain run when a
// string is read, so the reader's word-at-a-time scan finds them here too.
constexpr bool escapes_match_plain_run_ends() {
  for (int byte = 0; byte < 256; ++byte) {
    if ((kEscape[static_cast<std::size_t>(byte)] != 0) != ends_plain_run(static_cast<char>(byte))) return false;
  }
  return true;
}
static_assert(escapes_match_plain_run_ends());

/// Writes the escape of `byte`, one that kEscape marks, at `out` (two or six
/// bytes) and returns the end of what it wrote.
[[nodiscard]] inline char* write_escape(unsigned char byte, char* out) noexcept {
  const char escape = kEscape[byte];
  *out++ = '\\';
  if (escape != 'u') {
    *out++ = escape;
    return out;
  }
  const char six_form[5] = {'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  std::memcpy(out, six_form, sizeof six_form);
  return out + sizeof six_form;
}

}  // namespace talvane::detail
