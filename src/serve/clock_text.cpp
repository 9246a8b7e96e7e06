/*
 * Turns clock readings and times given by clients into one UTC text layout. Both paths reduce a
 * time to whole seconds plus a millisecond part, which utc_text prints with fixed widths.
 */
#include "serve/clock_text.hpp"

#include <cstdio>
#include <ctime>

#include "talvane/profile.hpp"

namespace talvane::serve {
namespace {

std::string utc_text(std::int64_t seconds, int milliseconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, milliseconds);
  return text;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Rounds down before 1970 too, so the millisecond part stays within 0 to 999: -1 ms gives second
  // (-1 - 999) / 1000 = -1 and -1 + 1000 = 999 ms, where plain division would leave -1 ms to
  // print.
  const std::int64_t seconds = since >= 0 ? since / 1000 : (since - 999) / 1000;
  return utc_text(seconds, static_cast<int>(since - seconds * 1000));
}

std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> normalized_rfc3339(std::string_view text) {
  // The reader of the evidence's timestamps, which checks every field's range.
  const std::optional<Instant> instant = read_timestamp(text);
  if (!instant) return std::nullopt;
  // Digits below a millisecond are cut, not rounded: 999999999 ns gives 999.
  return utc_text(instant->seconds, static_cast<int>(instant->nanoseconds / 1000000));
}

}  // namespace talvane::serve
