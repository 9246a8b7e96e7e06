#include "json/float_text.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace talvane::detail {

namespace {

// Fixed notation covers the decimals from 0.00001 up to (not including) 1e16;
// outside that range the text switches to a mantissa and a signed exponent.
constexpr int kLowestFixedExponent = -5;
constexpr int kHighestFixedExponent = 15;

// The shortest round-trip decimal of a positive finite double: its significant
// digits (no leading or trailing zero) and the power of ten of the first one.
constexpr int kMaxSignificantDigits = 17;  // enough to tell any two doubles apart

struct ShortestDecimal {
  char digits[kMaxSignificantDigits];
  int count = 0;
  int exponent = 0;
};

// std::to_chars in scientific form without a precision gives exactly the
// decimal the evidence needs: the fewest significant digits that read back as
// `magnitude`, the nearest of those, an exact tie resolved to an even last
// digit. Its layout ("1.2345e+02", "5e-324") is only taken apart here, then
// written anew by the evidence's own rules.
ShortestDecimal shortest_decimal(double magnitude) noexcept {
  char scientific[32];
  std::to_chars_result written =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
  assert(written.ec == std::errc{});

  ShortestDecimal decimal;
  const char* p = scientific;
  decimal.digits[decimal.count++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) decimal.digits[decimal.count++] = *p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p++ == '-';
  int exponent = 0;
  for (; p != written.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  decimal.exponent = negative_exponent ? -exponent : exponent;
  assert(decimal.count <= kMaxSignificantDigits && decimal.digits[decimal.count - 1] != '0');
  return decimal;
}

// Byte loops: a number's digits are too few to be worth a library call.
char* write_zeros(char* out, int count) noexcept {
  for (int i = 0; i < count; ++i) *out++ = '0';
  return out;
}

char* write_digits(char* out, const char* digits, int count) noexcept {
  for (int i = 0; i < count; ++i) *out++ = digits[i];
  return out;
}

// Lays out the significant digits d1 ... dn of a decimal whose first digit
// stands for 10^e, by the decimal exponent.
char* lay_out_decimal(const char* digits, int n, int e, char* out) noexcept {
  if (e >= 0 && e <= kHighestFixedExponent) {
    if (e >= n - 1) {
      // Integral: pad with zeros up to the units and mark it as a double.
      out = write_digits(out, digits, n);
      out = write_zeros(out, e + 1 - n);
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    out = write_digits(out, digits, e + 1);
    *out++ = '.';
    return write_digits(out, digits + e + 1, n - e - 1);
  }

  if (e < 0 && e >= kLowestFixedExponent) {
    *out++ = '0';
    *out++ = '.';
    out = write_zeros(out, -e - 1);
    return write_digits(out, digits, n);
  }

  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = write_digits(out, digits + 1, n - 1);
  }
  *out++ = 'e';
  *out++ = e < 0 ? '-' : '+';
  std::to_chars_result exponent = std::to_chars(out, out + 3, e < 0 ? -e : e);
  assert(exponent.ec == std::errc{});
  return exponent.ptr;
}

// The powers of ten that a double holds exactly.
constexpr int kLargestExactPower = 22;
constexpr double kExactPowersOfTen[kLargestExactPower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Below 2^53 every integer converts to a double exactly.
constexpr std::uint64_t kExactSignificandLimit = std::uint64_t{1} << 53;

// Every decimal of at most this many significant digits (within the range of
// normal doubles) is the only one of that length that rounds to its double.
constexpr int kDigitsThatRoundTrip = 15;
constexpr std::uint64_t kRoundTripLimit = 1'000'000'000'000'000;  // 10^15

}  // namespace

char* write_float_text(double value, char* out) noexcept {
  assert(std::isfinite(value));
  if (std::signbit(value)) *out++ = '-';
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }

  const ShortestDecimal d = shortest_decimal(std::fabs(value));
  return lay_out_decimal(d.digits, d.count, d.exponent, out);
}

char* write_float_text_from_decimal(double value, std::uint64_t significand, std::int32_t exponent,
                                    char* out) noexcept {
  // The decimal's own digits are the shortest ones only when the double is the
  // decimal correctly rounded: one exact significand and one exact power of
  // ten give a single IEEE operation, and the check below confirms that this
  // operation gives `value`. Anything else takes the shortest-digits search.
  const double magnitude = std::fabs(value);
  if (significand == 0 || significand >= kExactSignificandLimit || exponent < -kLargestExactPower ||
      exponent > kLargestExactPower) {
    return write_float_text(value, out);
  }
  const auto exact_significand = static_cast<double>(significand);
  const double rounded = exponent >= 0 ? exact_significand * kExactPowersOfTen[exponent]
                                       : exact_significand / kExactPowersOfTen[-exponent];
  if (rounded != magnitude) return write_float_text(value, out);

  // Trailing zeros are not significant: 728.80 is the decimal 7288 × 10^-1.
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  // A decimal of at most 15 significant digits is the only decimal of that
  // many digits or fewer that rounds to its double (they are more than an ulp
  // apart), so it is the shortest, and as the only one also the nearest.
  if (significand >= kRoundTripLimit) return write_float_text(value, out);

  char digits[kDigitsThatRoundTrip];
  char* first = digits + kDigitsThatRoundTrip;
  do {
    *--first = static_cast<char>('0' + significand % 10);
    significand /= 10;
  } while (significand != 0);
  const int n = static_cast<int>(digits + kDigitsThatRoundTrip - first);

  if (std::signbit(value)) *out++ = '-';
  return lay_out_decimal(first, n, exponent + n - 1, out);
}

char* write_float_text_of_plain_decimal(std::string_view text, char* out) noexcept {
  // Reading gives the double nearest significand × 10^-(fraction digits): one
  // exact significand below 10^15 and one exact division by a tabled power.
  // With at most 15 significant digits this decimal is the shortest one of the
  // double, as write_float_text_from_decimal explains, so its digits are laid
  // out as they stand, without trailing zeros.
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const integer = p;
  while (p != end && *p != '.') ++p;
  if (p == end) return nullptr;
  const char* const point = p;
  const char* const fraction = point + 1;
  if (end - fraction > kLargestExactPower) return nullptr;
  const char* significant_end = end;  // trailing zeros carry no weight
  while (significant_end != fraction && significant_end[-1] == '0') --significant_end;

  const bool below_one = point - integer == 1 && *integer == '0';
  const char* first = integer;  // the first significant digit, counting trailing zeros in
  if (below_one) {
    first = fraction;
    while (first != significant_end && *first == '0') ++first;
    if (first == significant_end) return nullptr;  // zero: no digits to lay out
  }
  const auto digit_count = (end - first) - (first < point ? 1 : 0);
  if (digit_count > kDigitsThatRoundTrip) return nullptr;

  // In fixed notation the layout is the text itself without the fraction's
  // trailing zeros: an integer part of at most 15 digits puts the first digit
  // at 10^0 to 10^14, and a value below one with at most four zeros after the
  // point puts it at 10^-1 to 10^-5. An integral value keeps ".0".
  if (!below_one || first - fraction <= -kLowestFixedExponent - 1) {
    if (negative) *out++ = '-';
    const char* copy_end = significant_end == fraction ? fraction + 1 : significant_end;
    for (const char* c = integer; c != copy_end; ++c) *out++ = *c;
    if (significant_end == fraction) out[-1] = '0';
    return out;
  }

  // Smaller values take the exponent form.
  char digits[kDigitsThatRoundTrip];
  int count = 0;
  for (const char* c = first; c != significant_end; ++c) digits[count++] = *c;
  if (negative) *out++ = '-';
  return lay_out_decimal(digits, count, -static_cast<int>(first - fraction) - 1, out);
}

}  // namespace talvane::detail
