// The plain definition of well-formed UTF-8, one character at a time.
//
// is_valid_utf8 skips ASCII runs a word at a time and checks multi-byte
// sequences against byte ranges; this version decodes every character and
// checks its value instead. Tests hold the two to the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvane::detail {

/// True when `bytes` is well-formed UTF-8; the reference the fast check must agree with.
[[nodiscard]] inline bool is_valid_utf8_bytewise(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t smallest = 0;  // below this the sequence is an overlong form
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07u, smallest = 0x10000;
    } else {
      return false;  // a continuation byte without a lead, or a lead no character uses
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace talvane::detail
