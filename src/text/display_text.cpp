#include "talvane/display_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/hex_digits.hpp"
#include "text/reordering_controls.hpp"
#include "text/utf8_repair.hpp"

namespace talvane {

namespace {

// Control characters, the line and paragraph separators, and the controls
// that reorder text, so a reader never sees other text than the evidence holds.
bool needs_escape(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || detail::is_reordering_control(c);
}

void append_escape(char32_t c, std::string& out) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = detail::kHexDigits[c & 0xFu];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (count != 0) out.push_back(digits[--count]);
  out.push_back('}');
}

}  // namespace

void append_display_text(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  detail::append_repaired_utf8(text, out, [&out](std::string_view character, char32_t c) {
    if (needs_escape(c)) {
      append_escape(c, out);
    } else {
      out += character;
    }
  });
}

std::string display_text(std::string_view text) {
  std::string out;
  append_display_text(text, out);
  return out;
}

}  // namespace talvane
