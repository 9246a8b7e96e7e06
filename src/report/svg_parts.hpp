// Small pieces shared by the page's pictures.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace talvane::report {

/// The width of every picture, in its own units; it scales to the page.
inline constexpr int kPictureWidth = 1180;

/// A number with at most one decimal, as SVG coordinates are written.
[[nodiscard]] inline std::string svg_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string_view shown = text;
  if (shown.ends_with(".0")) shown.remove_suffix(2);
  return std::string(shown);
}

}  // namespace talvane::report
