/*
 * Formats instants, durations and counts as text for reading. Times meet in date_and_time and
 * durations in duration_text, so a figure looks the same whichever function it came through.
 * Fractions are cut off, not rounded.
 */
#include "report/page_figures.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "profile/lane_bins.hpp"

namespace talvane::report {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::string date_and_time(std::int64_t seconds) {
  // The division has to round down for times before 1970: -1 becomes day -1 with 86399 seconds
  // left, which is 1969-12-31 23:59:59. Rounding toward zero would give a negative time of day.
  const std::int64_t days = detail::floor_div(seconds, 86'400);
  const std::int64_t in_day = seconds - days * 86'400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

}  // namespace

std::string utc_text(Instant instant) {
  std::string text = date_and_time(instant.seconds);
  if (instant.nanoseconds != 0) {
    char fraction[8];
    // 75'999'999 ns gives ".075"; a fraction below one millisecond still prints ".000".
    std::snprintf(fraction, sizeof fraction, ".%03u", instant.nanoseconds / 1'000'000);
    text += fraction;
  }
  return text + "Z";
}

std::string utc_text(std::int64_t seconds) { return date_and_time(seconds) + "Z"; }

std::string duration_text(std::uint64_t seconds, std::uint32_t nanoseconds) {
  char text[96];
  if (seconds < 60) {
    // 399'999'999 ns gives 3 tenths. Below one tenth the fraction is left out, and from a minute
    // on it is not shown at all.
    const std::uint64_t tenths = nanoseconds / 100'000'000 % 10;
    if (tenths == 0) {
      std::snprintf(text, sizeof text, "%" PRIu64 " s", seconds);
    } else {
      std::snprintf(text, sizeof text, "%" PRIu64 ".%" PRIu64 " s", seconds, tenths);
    }
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", seconds / 60, seconds % 60);
  } else if (seconds < 86'400) {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min %02" PRIu64 " s", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  } else {
    // 183'845 s comes out as "2 d 3 h 04 min 05 s".
    std::snprintf(text, sizeof text, "%" PRIu64 " d %" PRIu64 " h %02" PRIu64 " min %02" PRIu64 " s",
                  seconds / 86'400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  }
  return text;
}

std::string duration_text_of_nanoseconds(std::uint64_t nanoseconds) {
  return duration_text(nanoseconds / 1'000'000'000U, static_cast<std::uint32_t>(nanoseconds % 1'000'000'000U));
}

std::string span_text(Instant from, Instant to) {
  if (to <= from) return duration_text(0);
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(to.seconds, from.seconds, &seconds)) return "(out of range)";
  // `to` is later, so a borrow from the seconds leaves them at least 0.
  std::int64_t nanoseconds = std::int64_t{to.nanoseconds} - std::int64_t{from.nanoseconds};
  // Borrows one second: from 10.9 s to 12.2 s the differences are 2 s and -700'000'000 ns, which
  // become 1 s and 300'000'000 ns, shown as "1.3 s".
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  return duration_text(static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanoseconds));
}

std::string count_text(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Groups are counted from the right: the 7 digits of 1234567 get a space before index 1 (6
    // left) and index 4 (3 left). The test for 0 keeps 123456 from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) text += "\xE2\x80\xAF";  // a narrow no-break space
    text.push_back(digits[i]);
  }
  return text;
}

}  // namespace talvane::report
