// A plain second reading of a text that holds one JSON number, for fuzz_json
// to hold the reader to.
//
// Numbers reach the digests through their class and their exact double, and
// the evidence format fixes the conversion step by step (a 64-bit significand
// that stops taking digits when full, a saturating decimal exponent, scaling
// by a table of powers of ten that is not always the nearest double). This
// version follows those steps literally, one digit at a time, with its own
// powers of ten, so that a fast path in the reader that drifts shows up.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace talvane::fuzzing {

struct ReferenceNumber {
  bool ok = false;
  // When ok: the class (0 unsigned, 1 negative, 2 floating) and the value.
  int number_class = 0;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0.0;
  // When not ok: the message and the error position (bytes counted).
  std::string message;
  std::size_t position = 0;
};

namespace detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The double nearest 10^k, by the C library's correctly rounded conversion.
inline double power_of_ten(int k) { return std::strtod(("1e" + std::to_string(k)).c_str(), nullptr); }

inline ReferenceNumber failed(std::string_view message, std::size_t position) {
  ReferenceNumber result;
  result.message = message;
  result.position = position;
  return result;
}

inline ReferenceNumber floating(double value) {
  ReferenceNumber result;
  result.ok = true;
  result.number_class = 2;
  result.floating_value = value;
  return result;
}

}  // namespace detail

/// Reads `text`: optional whitespace, a number starting with '-' or a digit,
/// optional whitespace, the end.
inline ReferenceNumber read_reference_number(std::string_view text) {
  using detail::failed;
  using detail::is_digit;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n && is_space(text[p])) ++p;

  const bool negative = text[p] == '-';
  if (negative) {
    ++p;
    if (p == n) return failed("EOF while parsing a value", n);
    if (!is_digit(text[p])) return failed("invalid number", p + 1);
  }
  std::uint64_t significand = 0;
  std::int64_t exponent = 0;
  bool is_floating = false;
  if (text[p] == '0') {
    ++p;
    if (p < n && is_digit(text[p])) return failed("invalid number", p + 1);
  } else {
    while (p < n && is_digit(text[p])) {
      const unsigned digit = static_cast<unsigned>(text[p] - '0');
      if (significand > (kMax - digit) / 10) {
        // Long integer: this digit and every later one only raise the exponent.
        is_floating = true;
        while (p < n && is_digit(text[p])) {
          ++exponent;
          ++p;
        }
        break;
      }
      significand = significand * 10 + digit;
      ++p;
    }
  }
  if (p < n && text[p] == '.') {
    ++p;
    if (p == n) return failed("EOF while parsing a value", n);
    if (!is_digit(text[p])) return failed("invalid number", p + 1);
    is_floating = true;
    bool full = false;
    for (; p < n && is_digit(text[p]); ++p) {
      const unsigned digit = static_cast<unsigned>(text[p] - '0');
      if (full || significand > (kMax - digit) / 10) {
        full = true;
        continue;
      }
      significand = significand * 10 + digit;
      --exponent;
    }
  }
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    is_floating = true;
    bool exponent_negative = false;
    if (p < n && (text[p] == '+' || text[p] == '-')) {
      exponent_negative = text[p] == '-';
      ++p;
    }
    if (p == n) return failed("EOF while parsing a value", n);
    if (!is_digit(text[p])) return failed("invalid number", p + 1);
    std::int64_t part = 0;
    for (; p < n && is_digit(text[p]); ++p) {
      part = part * 10 + (text[p] - '0');
      if (part > 2147483647) {
        if (significand != 0 && !exponent_negative) return failed("number out of range", p + 1);
        // Too far below one, or nothing to scale: zero, whatever digits follow.
        while (p < n && is_digit(text[p])) ++p;
        while (p < n && is_space(text[p])) ++p;
        if (p != n) return failed("trailing characters", p + 1);
        return detail::floating(negative ? -0.0 : 0.0);
      }
    }
    exponent += exponent_negative ? -part : part;
    if (exponent > 2147483647) exponent = 2147483647;
    if (exponent < -2147483648LL) exponent = -2147483648LL;
  }
  const std::size_t end = p;
  while (p < n && is_space(text[p])) ++p;

  ReferenceNumber result;
  if (!is_floating) {
    if (!negative) {
      result.ok = true;
      result.number_class = 0;
      result.unsigned_value = significand;
    } else if (significand >= 1 && significand <= (std::uint64_t{1} << 63)) {
      result.ok = true;
      result.number_class = 1;
      result.negative_value = significand == (std::uint64_t{1} << 63)
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(significand);
    } else {
      result = detail::floating(-static_cast<double>(significand));
    }
  } else {
    double value = static_cast<double>(significand);
    std::int64_t k = exponent;
    for (;;) {
      if (k >= -308 && k <= 308) {
        if (k >= 0) {
          value *= detail::power_of_ten(static_cast<int>(k));
          if (std::isinf(value)) return failed("number out of range", end);
        } else {
          value /= detail::power_of_ten(static_cast<int>(-k));
        }
        break;
      }
      if (value == 0.0) break;
      if (k > 0) return failed("number out of range", end);
      value /= detail::power_of_ten(308);
      k += 308;
    }
    result = detail::floating(negative ? -value : value);
  }
  if (p != n) return failed("trailing characters", p + 1);
  return result;
}

}  // namespace talvane::fuzzing
