#include "json/number.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/json_factory.hpp"

namespace talvane::detail {

namespace {

constexpr std::uint64_t kMaxSignificand = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t kMaxExponentPart = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMostNegativeMagnitude = std::uint64_t{1} << 63;
constexpr int kLargestTabledPower = 308;

// Each entry is the double nearest its power of ten; the compiler rounds these
// literals correctly (they are exact up to 1e22).
constexpr std::array<double, kLargestTabledPower + 1> kPowersOfTen = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23,
    1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
    1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47,
    1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55,
    1e56, 1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63,
    1e64, 1e65, 1e66, 1e67, 1e68, 1e69, 1e70, 1e71,
    1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87,
    1e88, 1e89, 1e90, 1e91, 1e92, 1e93, 1e94, 1e95,
    1e96, 1e97, 1e98, 1e99, 1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111,
    1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127,
    1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134, 1e135,
    1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143,
    1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151,
    1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167,
    1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175,
    1e176, 1e177, 1e178, 1e179, 1e180, 1e181, 1e182, 1e183,
    1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191,
    1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215,
    1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223,
    1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231,
    1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247,
    1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255,
    1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263,
    1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271,
    1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287,
    1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295,
    1e296, 1e297, 1e298, 1e299, 1e300, 1e301, 1e302, 1e303,
    1e304, 1e305, 1e306, 1e307, 1e308,
};

[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

[[nodiscard]] constexpr unsigned digit_value(char c) noexcept { return static_cast<unsigned>(c - '0'); }

// True when significand × 10 + digit no longer fits in 64 bits.
[[nodiscard]] constexpr bool would_overflow(std::uint64_t significand, unsigned digit) noexcept {
  return significand > (kMaxSignificand - digit) / 10;
}

// The decimal exponent is held to the 32-bit range: a text that pushes it
// further saturates instead of wrapping round to the opposite sign.
[[nodiscard]] constexpr std::int32_t saturating_add(std::int32_t exponent, std::int64_t delta) noexcept {
  std::int64_t sum = std::int64_t{exponent} + delta;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

[[nodiscard]] const char* skip_digits(const char* p, const char* end) noexcept {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

[[nodiscard]] NumberRead failure(ReadFault fault, const char* position) noexcept {
  return NumberRead{JsonValue(), fault, position};
}

[[nodiscard]] NumberRead floating(bool negative, double magnitude, const char* position) noexcept {
  return NumberRead{JsonValue::floating(negative ? -magnitude : magnitude), ReadFault::None, position};
}

}  // namespace

bool scale_by_power_of_ten(std::uint64_t significand, std::int32_t exponent, double& out) noexcept {
  double value = static_cast<double>(significand);
  std::int64_t power = exponent;
  while (power > kLargestTabledPower || power < -kLargestTabledPower) {
    if (value == 0.0) break;
    if (power > 0) return false;
    value /= kPowersOfTen[kLargestTabledPower];
    power += kLargestTabledPower;
  }
  if (value == 0.0) {
    out = 0.0;
    return true;
  }
  if (power >= 0) {
    value *= kPowersOfTen[static_cast<std::size_t>(power)];
    if (std::isinf(value)) return false;
  } else {
    value /= kPowersOfTen[static_cast<std::size_t>(-power)];
  }
  out = value;
  return true;
}

namespace {

// Reads a number one part after the other: sign, integer part, fraction,
// exponent part. Each step moves `p_` past its part, or gives the fault and
// leaves `p_` at the error position.
class NumberText {
 public:
  NumberText(const char* first, const char* end) noexcept : p_(first), end_(end) {}

  [[nodiscard]] NumberRead read() noexcept {
    ReadFault fault = sign();
    if (fault == ReadFault::None) fault = integer_part();
    if (fault == ReadFault::None) fault = fraction();
    if (fault == ReadFault::None) fault = exponent_part();
    if (fault != ReadFault::None) return failure(fault, p_);
    return value();
  }

 private:
  [[nodiscard]] ReadFault fail_at(ReadFault fault, const char* position) noexcept {
    p_ = position;
    return fault;
  }

  // After a minus, a point or an exponent's sign a digit is due.
  [[nodiscard]] ReadFault expect_digit() noexcept {
    if (p_ == end_) return ReadFault::EofWhileParsingValue;
    if (!is_digit(*p_)) return fail_at(ReadFault::InvalidNumber, p_ + 1);
    return ReadFault::None;
  }

  // Appends a digit to the significand; false, leaving it as it was, when it no longer fits.
  [[nodiscard]] bool take_digit(char c) noexcept {
    const unsigned digit = digit_value(c);
    if (would_overflow(significand_, digit)) return false;
    significand_ = significand_ * 10 + digit;
    return true;
  }

  [[nodiscard]] ReadFault sign() noexcept {
    negative_ = *p_ == '-';
    if (!negative_) return ReadFault::None;
    ++p_;
    return expect_digit();
  }

  // A leading zero stands alone; digits that no longer fit the significand
  // only scale it, and the number becomes a double.
  [[nodiscard]] ReadFault integer_part() noexcept {
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail_at(ReadFault::InvalidNumber, p_ + 1);
      return ReadFault::None;
    }
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      if (!take_digit(*p_)) {
        is_floating_ = true;
        const char* rest = skip_digits(p_, end_);
        exponent_ = saturating_add(exponent_, rest - p_);
        p_ = rest;
        break;
      }
    }
    return ReadFault::None;
  }

  // Fraction digits join the significand while it has room; the rest are read
  // but carry no weight.
  [[nodiscard]] ReadFault fraction() noexcept {
    if (p_ == end_ || *p_ != '.') return ReadFault::None;
    ++p_;
    if (const ReadFault fault = expect_digit(); fault != ReadFault::None) return fault;
    is_floating_ = true;
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      if (!take_digit(*p_)) {
        p_ = skip_digits(p_, end_);
        break;
      }
      exponent_ = saturating_add(exponent_, -1);
    }
    return ReadFault::None;
  }

  [[nodiscard]] ReadFault exponent_part() noexcept {
    if (p_ == end_ || (*p_ != 'e' && *p_ != 'E')) return ReadFault::None;
    ++p_;
    is_floating_ = true;
    bool exponent_negative = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
      exponent_negative = *p_ == '-';
      ++p_;
    }
    if (const ReadFault fault = expect_digit(); fault != ReadFault::None) return fault;
    std::int32_t part = 0;
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      const auto digit = static_cast<std::int32_t>(digit_value(*p_));
      if (part > (kMaxExponentPart - digit) / 10) return exponent_part_too_long(exponent_negative);
      part = part * 10 + digit;
    }
    exponent_ = saturating_add(exponent_, exponent_negative ? -std::int64_t{part} : std::int64_t{part});
    return ReadFault::None;
  }

  // An exponent part beyond 32 bits: a number too far below one, or with
  // nothing to scale, is zero; any other is out of range.
  [[nodiscard]] ReadFault exponent_part_too_long(bool exponent_negative) noexcept {
    if (significand_ != 0 && !exponent_negative) return fail_at(ReadFault::NumberOutOfRange, p_ + 1);
    is_zero_ = true;
    p_ = skip_digits(p_, end_);
    return ReadFault::None;
  }

  [[nodiscard]] NumberRead value() const noexcept {
    if (is_zero_) return floating(negative_, 0.0, p_);
    if (!is_floating_) return integer();
    double magnitude = 0.0;
    if (!scale_by_power_of_ten(significand_, exponent_, magnitude)) return failure(ReadFault::NumberOutOfRange, p_);
    // The decimal goes along with the double: the canonical text can often be
    // written from these digits instead of searching for the shortest ones.
    const double value = negative_ ? -magnitude : magnitude;
    return NumberRead{JsonFactory::floating_from_decimal(value, significand_, exponent_), ReadFault::None, p_};
  }

  [[nodiscard]] NumberRead integer() const noexcept {
    if (!negative_) return NumberRead{JsonValue::unsigned_integer(significand_), ReadFault::None, p_};
    if (significand_ != 0 && significand_ <= kMostNegativeMagnitude) {
      // Two's complement negation; -2^63 has no positive counterpart to negate.
      auto value = static_cast<std::int64_t>(std::uint64_t{0} - significand_);
      return NumberRead{JsonValue::negative_integer(value), ReadFault::None, p_};
    }
    // -0 and negative integers too large for 64 bits are doubles.
    return floating(true, static_cast<double>(significand_), p_);
  }

  const char* p_;
  const char* const end_;
  bool negative_ = false;
  std::uint64_t significand_ = 0;
  std::int32_t exponent_ = 0;  // the power of ten the significand is scaled by
  bool is_floating_ = false;   // a point, an exponent or too many digits make a double
  bool is_zero_ = false;       // an exponent part too long left nothing but zero
};

}  // namespace

NumberRead read_number(const char* first, const char* end) noexcept { return NumberText(first, end).read(); }

}  // namespace talvane::detail
