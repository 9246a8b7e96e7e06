// Small pieces shared by the page's pictures.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "report/html_escape.hpp"
#include "talvane/profile.hpp"

namespace talvane::report {

/// The width of every picture, in its own units; it scales to the page.
inline constexpr int kPictureWidth = 1180;
/// Station names are cut to this many bytes in a picture; the tables show more.
inline constexpr std::size_t kPictureNameBytes = 40;

/// A number with at most one decimal, as SVG coordinates are written.
[[nodiscard]] inline std::string svg_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string_view shown = text;
  if (shown.ends_with(".0")) shown.remove_suffix(2);
  return std::string(shown);
}

/// The label of a station row: its name, or the words for the others together.
inline void append_station_label(const StationFigures& station, std::string& out) {
  if (station.others) {
    out += "(other stations)";
  } else if (station.name.empty()) {
    out += "(no station)";
  } else {
    append_evidence_text(station.name, out, kPictureNameBytes);
  }
}

}  // namespace talvane::report
