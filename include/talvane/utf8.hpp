// The UTF-8 check applied to every file read as text.
//
// Manifest and action-log files must be well-formed UTF-8: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF, no stray continuation bytes and
// no sequence cut short.
//
// Example:
//   bool good = talvane::is_valid_utf8("caf\xC3\xA9");  // true
//   bool bad = talvane::is_valid_utf8("\xC0\xAF");      // false: overlong
#pragma once

#include <string_view>

namespace talvane {

/// True when `bytes` is well-formed UTF-8 (the empty string is).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace talvane
