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
#include <cstdint>
#include <string_view>

namespace talvane::detail {

/// The longest floating text, e.g. "-1.7976931348623157e+308" or "-0.000012345678901234568".
inline constexpr std::size_t kMaxFloatText = 24;

/// Writes the text of the finite double `value` at `out`, which has room for
/// kMaxFloatText bytes, and returns the end of what it wrote.
[[nodiscard]] char* write_float_text(double value, char* out) noexcept;

/// The same text as write_float_text(value, out), for a `value` that was read
/// from the decimal `significand` × 10^`exponent`: when that decimal provably
/// is the shortest one (the double is the decimal correctly rounded and it has
/// at most 15 significant digits), its own digits are laid out and the search
/// for the shortest digits is skipped; otherwise the search runs as usual.
[[nodiscard]] char* write_float_text_from_decimal(double value, std::uint64_t significand,
                                                  std::int32_t exponent, char* out) noexcept;

/// True when a plain decimal is its own floating text, decided from its
/// digits alone: `digits` to `point` are its integer digits (no leading zero
/// unless a lone one, any sign before them), `point` holds the '.', and the
/// fraction's digits run to `fraction_end`, with no exponent after them. So it
/// is when the fraction ends in a digit other than zero, the number has at
/// most 15 significant digits, and a number below one has a first fraction
/// digit other than zero: its shortest digits are then the digits written,
/// laid out in fixed notation as they stand (write_float_text_of_plain_decimal
/// gives such a text back unchanged). Most decimals a recorder writes are.
[[nodiscard]] inline bool is_own_text_of_plain_decimal(const char* digits, const char* point,
                                                       const char* fraction_end) noexcept {
  constexpr std::ptrdiff_t kShortDigits = 15;
  const char* const fraction = point + 1;
  if (fraction_end == fraction || fraction_end[-1] == '0') return false;
  const bool below_one = point - digits == 1 && *digits == '0';
  if (below_one) return *fraction != '0' && fraction_end - fraction <= kShortDigits;
  return (point - digits) + (fraction_end - fraction) <= kShortDigits;
}

/// The same text as reading the number `text` and writing its double gives,
/// for a number written as plain decimal digits with a fraction and no
/// exponent ("-728.80"; `text` must follow the JSON grammar), written straight
/// from those digits when they provably are the shortest ones: at most 15
/// significant digits and at most 22 after the point. Otherwise writes nothing
/// and returns nullptr.
[[nodiscard]] char* write_float_text_of_plain_decimal(std::string_view text, char* out) noexcept;

}  // namespace talvane::detail
