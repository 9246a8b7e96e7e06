/*
 * Decodes the character at the front of a text, reporting an ill-formed one as length 0, on which
 * the repair loop replaces one byte and retries at the next.
 */
#include "text/utf8_repair.hpp"

namespace talvane::detail {

Utf8Sequence leading_utf8_sequence(std::string_view text) noexcept {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t smallest = 0;  // below this the sequence is an overlong form
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, smallest = 0x80, code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, smallest = 0x800, code_point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, smallest = 0x10000, code_point = lead & 0x07u;
  } else {
    return {};
  }
  // A character cut off by the end of the text fails before any read past it.
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return {};
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < smallest || code_point > 0x10FFFF || surrogate) return {};
  return {length, code_point};
}

void append_repaired_utf8(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  // The third argument selects the template overload; with two, this function would call itself.
  append_repaired_utf8(text, out, [&out](std::string_view character, char32_t) { out += character; });
}

}  // namespace talvane::detail
