// The figures of the page as a person reads them: times in UTC, durations,
// counts.
#pragma once

#include <cstdint>
#include <string>

#include "talvane/profile.hpp"

namespace talvane::report {

/// "2024-03-14 09:00:00.075Z": the date and time in UTC, the fraction to the
/// millisecond when there is one.
[[nodiscard]] std::string utc_text(Instant instant);

/// "2024-03-14 09:00:12Z" for a whole second since 1970.
[[nodiscard]] std::string utc_text(std::int64_t seconds);

/// "2 d 3 h 04 min 05 s", "15.3 s", "0 s": a duration for reading, to the
/// tenth of a second below a minute. Kept in whole seconds and a fraction, so
/// that every duration a manifest can declare is shown as it is.
[[nodiscard]] std::string duration_text(std::uint64_t seconds, std::uint32_t nanoseconds = 0);

/// duration_text of a count of nanoseconds.
[[nodiscard]] std::string duration_text_of_nanoseconds(std::uint64_t nanoseconds);

/// The time from `from` to `to` for reading ("0 s" when `to` is not later),
/// or "(out of range)" when the difference does not fit in whole seconds.
[[nodiscard]] std::string span_text(Instant from, Instant to);

/// "1 234 567": digits in groups of three.
[[nodiscard]] std::string count_text(std::uint64_t count);

}  // namespace talvane::report
