// The text of a number of the floating class, as the canonical text writes it.
//
// The digits are the shortest decimal that reads back as the same double (the
// nearest such decimal, an exact tie going to the even last digit); the layout
// is fixed notation for decimal exponents -5 to 15 and otherwise a mantissa with
// an explicitly signed exponent ("1e+21", "1.5e-7"). Integral values in fixed
// notation end in ".0" so that they never read back as integers, and the sign
// of negative zero is kept ("-0.0"): both decide the class and the exact double
// a recorder's digest was taken over.
#pragma once

#include <cstddef>

namespace talvane::detail {

/// The longest floating text, e.g. "-1.7976931348623157e+308" or "-0.000012345678901234568".
inline constexpr std::size_t kMaxFloatText = 24;

/// Writes the text of the finite double `value` at `out`, which has room for
/// kMaxFloatText bytes, and returns the end of what it wrote.
[[nodiscard]] char* write_float_text(double value, char* out) noexcept;

}  // namespace talvane::detail
