// Times as the service writes them: RFC 3339 in UTC, one fixed form, so that
// comparing two as text compares them as times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::serve {

/// `when` as "2026-12-18T09:30:00.123Z" (always milliseconds).
[[nodiscard]] std::string rfc3339_utc(std::chrono::system_clock::time_point when);
/// The same for now.
[[nodiscard]] std::string rfc3339_now();
/// Seconds since 1970-01-01 00:00:00 UTC, now.
[[nodiscard]] std::int64_t unix_now();
/// A time a client gave (RFC 3339 with Z or an offset, fractions allowed) in
/// the fixed form, or nothing when it is not one.
[[nodiscard]] std::optional<std::string> normalized_rfc3339(std::string_view text);

}  // namespace talvane::serve
