/*
 * Checks a time by shape, then by ranges, and rebuilds it at a fixed width. sortable_time must
 * call has_seconds_shape before two_digits, which reads its positions unchecked. The result is 30
 * characters long whatever fraction came in, and that equal width is what lets plain text
 * comparison follow time.
 */
#include "store/sortable_time.hpp"

#include <cstddef>

namespace talvane::store {

namespace {

constexpr std::size_t kFractionDigits = 9;

[[nodiscard]] bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether `text` has the shape "YYYY-MM-DDTHH:MM:SS", digits where the shape has them.
[[nodiscard]] bool has_seconds_shape(std::string_view text) noexcept {
  constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '0' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// The two-digit number at `at` of a text already of the seconds shape.
[[nodiscard]] int two_digits(std::string_view text, std::size_t at) noexcept {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

std::optional<std::string> sortable_time(std::string_view time) {
  if (!has_seconds_shape(time) || time.back() != 'Z') return std::nullopt;
  const int month = two_digits(time, 5);
  const int day = two_digits(time, 8);
  // Second 60 is let through for leap seconds and sorts after 59.
  if (month < 1 || month > 12 || day < 1 || day > 31 || two_digits(time, 11) > 23 || two_digits(time, 14) > 59 ||
      two_digits(time, 17) > 60) {
    return std::nullopt;
  }
  // The shape takes 19 characters and the Z one more, so size() - 20 cannot wrap below zero.
  std::string_view fraction = time.substr(19, time.size() - 20);
  if (!fraction.empty()) {
    if (fraction.front() != '.') return std::nullopt;
    fraction.remove_prefix(1);
    if (fraction.empty() || fraction.size() > kFractionDigits) return std::nullopt;
    for (const char c : fraction) {
      if (!is_digit(c)) return std::nullopt;
    }
  }
  std::string sortable(time.substr(0, 19));
  sortable += '.';
  sortable += fraction;
  // A fraction of "123" gets six zeros and becomes ".123000000".
  sortable.append(kFractionDigits - fraction.size(), '0');
  sortable += 'Z';
  return sortable;
}

}  // namespace talvane::store
