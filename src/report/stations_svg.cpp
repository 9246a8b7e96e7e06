/*
 * Draws one row per station with two bars side by side, actions and active time, as an inline SVG.
 * A first pass over the stations finds the largest value of each column, and a second draws the
 * bars scaled to it, so lengths compare within a column but not across the two. An empty list
 * appends nothing.
 */
#include "report/stations_svg.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "report/page_figures.hpp"
#include "report/station_label.hpp"
#include "report/svg_parts.hpp"

namespace talvane::report {

namespace {

constexpr double kLabelRight = 190;
constexpr double kColumnWidth = 330;  // the longest bar of each column
constexpr double kActionsLeft = 200;
// 200 + 330 + 150 = 680: the 150 units after the longest actions bar are room for its figure.
constexpr double kActiveLeft = kActionsLeft + kColumnWidth + 150;
constexpr double kTop = 24;  // the columns' headings
constexpr double kRowHeight = 24;
constexpr double kBarHeight = 14;

void append_bar(const char* kind, double left, double length, double top, const std::string& figure,
                std::string& out) {
  // A bar is at least 1 unit long, so a station with a zero still shows a mark.
  out += "<rect class=\"" + std::string(kind) + "\" x=\"" + svg_number(left) + "\" y=\"" + svg_number(top) +
         "\" width=\"" + svg_number(std::max(length, 1.0)) + "\" height=\"" + svg_number(kBarHeight) + "\"/>";
  // The figure is placed after the drawn length, not the raw one, and goes in unescaped: callers
  // have to pass text free of markup characters, as the digits and unit words below are.
  out += "<text class=\"figure\" x=\"" + svg_number(left + std::max(length, 1.0) + 6) + "\" y=\"" +
         svg_number(top + kBarHeight - 2) + "\">" + figure + "</text>";
}

}  // namespace

void append_stations_svg(const std::vector<StationFigures>& stations, std::string& out) {
  if (stations.empty()) return;
  // Starting at 1 keeps the divisions below from dividing by zero when no station has actions or
  // active time.
  std::uint64_t most_actions = 1, most_active = 1;
  for (const StationFigures& station : stations) {
    most_actions = std::max(most_actions, station.actions);
    most_active = std::max(most_active, station.active_nanoseconds);
  }
  // Three stations give 24 + 3 * 24 + 8 = 104 units.
  const double height = kTop + static_cast<double>(stations.size()) * kRowHeight + 8;
  out += "<svg class=\"picture\" role=\"img\" aria-labelledby=\"stations-title\" viewBox=\"0 0 " +
         std::to_string(kPictureWidth) + " " + svg_number(height) + "\" width=\"" + std::to_string(kPictureWidth) +
         "\" height=\"" + svg_number(height) + "\"><title id=\"stations-title\">Actions and active time per "
         "station</title>";
  out += "<text class=\"heading\" x=\"" + svg_number(kActionsLeft) + "\" y=\"16\">Actions</text>";
  out += "<text class=\"heading\" x=\"" + svg_number(kActiveLeft) + "\" y=\"16\">Active time</text>";
  for (std::size_t row = 0; row < stations.size(); ++row) {
    const StationFigures& station = stations[row];
    const double top = kTop + static_cast<double>(row) * kRowHeight + 4;
    append_station_label(station, "", kLabelRight, top + kBarHeight - 2, out);
    // With 200 as the most actions, a station with 50 gets 330 * 50 / 200 = 82.5 units.
    append_bar("actions", kActionsLeft,
               kColumnWidth * static_cast<double>(station.actions) / static_cast<double>(most_actions), top,
               count_text(station.actions), out);
    append_bar("active", kActiveLeft,
               kColumnWidth * static_cast<double>(station.active_nanoseconds) / static_cast<double>(most_active),
               top, duration_text_of_nanoseconds(station.active_nanoseconds), out);
  }
  out += "</svg>";
}

}  // namespace talvane::report
