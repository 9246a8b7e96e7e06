// The lower-case hex digits, the one alphabet of every hex text the system
// writes: digest texts, \u escapes in canonical text, visible escapes.
#pragma once

namespace talvane::detail {

/// The hex digit of each value from 0 to 15.
inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace talvane::detail
