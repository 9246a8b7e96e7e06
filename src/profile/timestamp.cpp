// Reading entry timestamps as RFC 3339 date-times.
//
//   date-time = YYYY "-" MM "-" DD ("T" / "t") hh ":" mm ":" ss ["." 1*DIGIT] ("Z" / "z" / ("+" / "-") hh ":" mm)
//
// Nothing else is accepted: no missing fields, no spaces, no week dates, no
// offsets without their colon. The calendar arithmetic is the standard
// library's (proleptic Gregorian), so a 29 February reads only in leap years.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "talvane/profile.hpp"

namespace talvane {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosecondsPerSecond = 1'000'000'000;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly `count` decimal digits as a number.
  [[nodiscard]] bool digits(std::size_t count, int& value) noexcept {
    if (text_.size() - at_ < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return true;
  }
  // Reads one of `choices`, giving which.
  [[nodiscard]] bool one_of(std::string_view choices, char& found) noexcept {
    if (at_ == text_.size() || choices.find(text_[at_]) == std::string_view::npos) return false;
    found = text_[at_++];
    return true;
  }
  [[nodiscard]] bool literal(char c) noexcept {
    char found = 0;
    return one_of(std::string_view(&c, 1), found);
  }
  // Reads "." and one or more digits as nanoseconds, the digits past the ninth dropped.
  [[nodiscard]] bool fraction(std::uint32_t& nanoseconds) noexcept {
    nanoseconds = 0;
    if (at_ == text_.size() || text_[at_] != '.') return true;
    ++at_;
    std::size_t count = 0;
    std::uint32_t scale = kNanosecondsPerSecond;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (count < 9) {
        scale /= 10;
        nanoseconds += static_cast<std::uint32_t>(text_[at_] - '0') * scale;
      }
      ++count, ++at_;
    }
    return count > 0;
  }
  [[nodiscard]] bool at_end() const noexcept { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Instant> read_timestamp(std::string_view text) noexcept {
  Cursor cursor(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0, zone = 0;
  std::uint32_t nanoseconds = 0;
  if (!cursor.digits(4, year) || !cursor.literal('-') || !cursor.digits(2, month) || !cursor.literal('-') ||
      !cursor.digits(2, day) || !cursor.one_of("Tt", separator) || !cursor.digits(2, hour) ||
      !cursor.literal(':') || !cursor.digits(2, minute) || !cursor.literal(':') || !cursor.digits(2, second) ||
      !cursor.fraction(nanoseconds) || !cursor.one_of("Zz+-", zone)) {
    return std::nullopt;
  }
  int offset_minutes = 0;
  if (zone == '+' || zone == '-') {
    int offset_hour = 0, offset_minute = 0;
    if (!cursor.digits(2, offset_hour) || !cursor.literal(':') || !cursor.digits(2, offset_minute) ||
        offset_hour > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = (offset_hour * 60 + offset_minute) * (zone == '-' ? -1 : 1);
  }
  if (!cursor.at_end() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;

  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t minute_of_day = hour * 60 + minute - offset_minutes;  // in UTC, may leave the day
  Instant instant;
  if (second == 60) {
    // A leap second is inserted only after 23:59:59 UTC.
    if ((minute_of_day % (24 * 60) + 24 * 60) % (24 * 60) != 24 * 60 - 1) return std::nullopt;
    instant.seconds = days * kSecondsPerDay + minute_of_day * 60 + 59;
    instant.nanoseconds = kNanosecondsPerSecond - 1;
    return instant;
  }
  instant.seconds = days * kSecondsPerDay + minute_of_day * 60 + second;
  instant.nanoseconds = nanoseconds;
  return instant;
}

std::uint64_t nanoseconds_between(Instant from, Instant to) noexcept {
  if (to <= from) return 0;
  // Both are at most a few 10^11 seconds from 1970, so the seconds' difference cannot overflow.
  const auto seconds = static_cast<std::uint64_t>(to.seconds - from.seconds);
  const std::int64_t nanoseconds = std::int64_t{to.nanoseconds} - std::int64_t{from.nanoseconds};
  constexpr std::uint64_t kMax = UINT64_MAX;
  if (seconds > kMax / kNanosecondsPerSecond - 2) return kMax;
  return seconds * kNanosecondsPerSecond + static_cast<std::uint64_t>(nanoseconds + kNanosecondsPerSecond) -
         kNanosecondsPerSecond;
}

}  // namespace talvane
