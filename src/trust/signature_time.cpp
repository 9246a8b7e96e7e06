// The time forms of `ssh-keygen -O verify-time=`, also those of the
// valid-after and valid-before options: a date, a date with hours and
// minutes, or with seconds too, each field checked as strptime checks it
// (a day of 31 in a shorter month rolls over into the next, as there), and
// the time after 1970-01-01 00:00:00 UTC.

#include <algorithm>
#include <ctime>

#include "talvane/signature.hpp"

namespace talvane {

namespace {

// Reads `count` decimal digits from `text` at `at`; false for anything else.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Takes a trailing `Z` or `UTC` (in any case) off `text`: the time is then in
// UTC rather than local time.
bool take_utc_suffix(std::string_view& text) noexcept {
  const auto ends_with = [&text](std::string_view suffix) {
    if (text.size() <= suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) { return (a | 0x20) == b; });
  };
  for (const std::string_view suffix : {std::string_view("z"), std::string_view("utc")}) {
    if (ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<SignatureTime> parse_signature_time(std::string_view text) {
  const bool utc = take_utc_suffix(text);
  if (text.size() != 8 && text.size() != 12 && text.size() != 14) return std::nullopt;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 4, 2, month) || !read_digits(text, 6, 2, day)) {
    return std::nullopt;
  }
  if (text.size() >= 12 && (!read_digits(text, 8, 2, hour) || !read_digits(text, 10, 2, minute))) return std::nullopt;
  if (text.size() == 14 && !read_digits(text, 12, 2, second)) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 61) return std::nullopt;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A local time is read as the zone's standard time, even on a date when
  // daylight saving is in force: ssh-keygen reads it so, and a validity
  // window must begin and end at the same second for both readers.
  fields.tm_isdst = 0;
  const std::time_t seconds = utc ? timegm(&fields) : std::mktime(&fields);
  // The first second of 1970 and everything before it are no time for a
  // signature (ssh-keygen refuses them too); mktime's failure is among them.
  if (seconds <= 0) return std::nullopt;
  return static_cast<SignatureTime>(seconds);
}

}  // namespace talvane
