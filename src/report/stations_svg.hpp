// The stations picture: for each station, its actions and its active time as
// two bars side by side, each with its figure written beside it.
#pragma once

#include <string>
#include <vector>

#include "talvane/profile.hpp"

namespace talvane::report {

/// Appends the bars of `stations` (WorkProfile::stations()) as an inline <svg> element.
void append_stations_svg(const std::vector<StationFigures>& stations, std::string& out);

}  // namespace talvane::report
