// The timeline picture: time across, one lane per station in order of first
// use, a bar in each bin as high as the actions that fell in it.
//
// Lanes are labelled with their station and action count, the axis with
// times in UTC (or entry numbers, when no timestamp could be read), stretches
// without any action are shaded and labelled, and the entry where the chain
// broke is a labelled dashed line: nothing is told by colour alone. Its size
// depends on the bins and stations, never on the log's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "talvane/profile.hpp"

namespace talvane::report {

/// Appends the timeline of `profile` as an inline <svg> element; `break_entry`
/// is the entry where the chain broke, if it did.
void append_timeline_svg(const WorkProfile& profile, std::optional<std::uint64_t> break_entry, std::string& out);

}  // namespace talvane::report
