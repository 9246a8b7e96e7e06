// Times as text that sorts in time order.
//
// Times are RFC 3339 UTC texts, with or without a fraction of a second
// ("2026-12-18T09:30:00Z", "2026-12-18T09:30:00.123Z"). Two such texts do not
// sort in time order when only one has a fraction ('.' sorts before 'Z'), so
// the database compares a fixed form instead, with nine fraction digits:
// "2026-12-18T09:30:00.000000000Z". Listing "since" a time is then a plain
// text comparison that an index serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvane::store {

/// The fixed, sortable form of the RFC 3339 UTC time `time`, or nothing when
/// it is not one ("Z" only, no offset; at most nine fraction digits).
[[nodiscard]] std::optional<std::string> sortable_time(std::string_view time);

}  // namespace talvane::store
