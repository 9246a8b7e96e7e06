// The label of a station's row in the page's pictures, right-aligned against
// the plot: a name as long as the evidence likes must neither run past the
// picture's left edge nor hide behind it, so the label is cut to the room
// there, with an ellipsis, and its whole text is the element's <title>, which
// a browser shows on hover.
#pragma once

#include <string>
#include <string_view>

#include "talvane/profile.hpp"

namespace talvane::report {

/// The room left of the plot for a label, in the pictures' units, at their 12-unit text.
inline constexpr double kLabelRoom = 184;

/// A generous estimate of how wide `text` (UTF-8) is drawn at the pictures'
/// text size, in their units: never less than a common sans-serif font needs.
[[nodiscard]] double label_width(std::string_view text) noexcept;

/// Appends a <text> element ending at (`right`, `baseline`): the station's
/// name (or the words for the others together, or for no station) and then
/// `suffix`, cut with "…" to fit kLabelRoom, with its full text in a <title>.
void append_station_label(const StationFigures& station, std::string_view suffix, double right, double baseline,
                          std::string& out);

}  // namespace talvane::report
