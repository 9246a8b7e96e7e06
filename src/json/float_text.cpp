#include "json/float_text.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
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

char* write_zeros(char* out, int count) noexcept {
  std::memset(out, '0', static_cast<std::size_t>(count));
  return out + count;
}

char* write_digits(char* out, const char* digits, int count) noexcept {
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

}  // namespace

char* write_float_text(double value, char* out) noexcept {
  assert(std::isfinite(value));
  if (std::signbit(value)) *out++ = '-';
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }

  const ShortestDecimal d = shortest_decimal(std::fabs(value));
  const int n = d.count;
  const int e = d.exponent;

  if (e >= 0 && e <= kHighestFixedExponent) {
    if (e >= n - 1) {
      // Integral: pad with zeros up to the units and mark it as a double.
      out = write_digits(out, d.digits, n);
      out = write_zeros(out, e + 1 - n);
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    out = write_digits(out, d.digits, e + 1);
    *out++ = '.';
    return write_digits(out, d.digits + e + 1, n - e - 1);
  }

  if (e < 0 && e >= kLowestFixedExponent) {
    *out++ = '0';
    *out++ = '.';
    out = write_zeros(out, -e - 1);
    return write_digits(out, d.digits, n);
  }

  *out++ = d.digits[0];
  if (n > 1) {
    *out++ = '.';
    out = write_digits(out, d.digits + 1, n - 1);
  }
  *out++ = 'e';
  *out++ = e < 0 ? '-' : '+';
  std::to_chars_result exponent = std::to_chars(out, out + 3, e < 0 ? -e : e);
  assert(exponent.ec == std::errc{});
  return exponent.ptr;
}

}  // namespace talvane::detail
