#include "serve/clock_text.hpp"

#include <cstdio>
#include <ctime>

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

// Reads `count` decimal digits at `at`, moving past them.
bool digits(std::string_view text, std::size_t& at, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || (text[at] != c && !(c == 'T' && text[at] == 't'))) return false;
  ++at;
  return true;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::int64_t seconds = since >= 0 ? since / 1000 : (since - 999) / 1000;
  return utc_text(seconds, static_cast<int>(since - seconds * 1000));
}

std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> normalized_rfc3339(std::string_view text) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, at, 4, year) || !expect(text, at, '-') || !digits(text, at, 2, month) ||
      !expect(text, at, '-') || !digits(text, at, 2, day) || !expect(text, at, 'T') || !digits(text, at, 2, hour) ||
      !expect(text, at, ':') || !digits(text, at, 2, minute) || !expect(text, at, ':') ||
      !digits(text, at, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  int milliseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int place = 100;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      milliseconds += (text[at] - '0') * place;
      place /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int offset_hours = 0, offset_rest = 0;
    if (!digits(text, at, 2, offset_hours) || !expect(text, at, ':') || !digits(text, at, 2, offset_rest) ||
        offset_hours > 23 || offset_rest > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (offset_hours * 60 + offset_rest);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second == 60 ? 59 : second;
  const std::time_t local = timegm(&parts);
  std::tm back{};
  gmtime_r(&local, &back);
  if (back.tm_mday != day) return std::nullopt;  // 31 April and the like
  const std::int64_t seconds = static_cast<std::int64_t>(local) - std::int64_t{offset_minutes} * 60;
  return utc_text(seconds, milliseconds);
}

}  // namespace talvane::serve
