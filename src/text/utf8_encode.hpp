// Writing a code point as UTF-8, for the JSON reader's \u escapes and for
// descriptions that rebuild text from decoded characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvane::detail {

/// Writes the UTF-8 form of `code_point` (at most U+10FFFF; callers never
/// pass a surrogate) at `out`, which has room for 4 bytes; gives the end of
/// what it wrote.
inline char* write_utf8(std::uint32_t code_point, char* out) noexcept {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

/// Appends the UTF-8 form of `code_point`, as write_utf8 writes it, to `out`.
inline void append_utf8(std::uint32_t code_point, std::string& out) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(write_utf8(code_point, bytes) - bytes));
}

}  // namespace talvane::detail
