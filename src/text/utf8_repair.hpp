// Bytes that are not UTF-8, written as U+FFFD.
//
// Paths are bytes on this system and evidence texts may be cut anywhere, yet
// every output of the programs is UTF-8: a person's text and a JSON line
// alike. Both repair a text the same way: each byte that does not belong to a
// well-formed UTF-8 sequence becomes one U+FFFD, and every well-formed
// character is kept, so a text that was UTF-8 comes out unchanged.
//
// Example:
//   std::string out;
//   talvane::detail::append_repaired_utf8("a\xFF" "b", out);  // "a\uFFFDb" as UTF-8
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvane::detail {

/// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// The well-formed UTF-8 sequence at the start of a text.
struct Utf8Sequence {
  std::size_t length = 0;   ///< its bytes; 0 when the text does not start with one
  char32_t code_point = 0;  ///< the character it encodes
};

/// The sequence `text` starts with; length 0 when the bytes there are not one
/// (or `text` is empty).
[[nodiscard]] Utf8Sequence leading_utf8_sequence(std::string_view text) noexcept;

/// Appends `text` to `out` character by character: `append_character(bytes,
/// code_point)` for each well-formed character, U+FFFD for each byte that is
/// not part of one.
template <class AppendCharacter>
void append_repaired_utf8(std::string_view text, std::string& out, AppendCharacter&& append_character) {
  while (!text.empty()) {
    const Utf8Sequence sequence = leading_utf8_sequence(text);
    if (sequence.length == 0) {
      out += kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    append_character(text.substr(0, sequence.length), sequence.code_point);
    text.remove_prefix(sequence.length);
  }
}

/// Appends `text` to `out` with each byte that is not part of a well-formed
/// character written as U+FFFD.
void append_repaired_utf8(std::string_view text, std::string& out);

}  // namespace talvane::detail
