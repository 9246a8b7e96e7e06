#include "report/station_label.hpp"

#include <algorithm>
#include <cstddef>

#include "report/html_escape.hpp"
#include "report/svg_parts.hpp"
#include "talvane/display_text.hpp"

namespace talvane::report {
namespace {

constexpr double kTextSize = 12;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
// The full name in the <title>: a tooltip, not a place for a whole file.
constexpr std::size_t kTitleBytes = 1024;

// The bytes of the UTF-8 character that starts with `lead`.
[[nodiscard]] std::size_t character_bytes(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The width of one character in ems, rounded up from the widest common
// sans-serif faces: narrow marks, capitals, the widest letters, and
// characters from U+1100 on (Hangul, CJK, emoji and most symbols) as full width.
[[nodiscard]] double character_width(std::string_view character) noexcept {
  const auto lead = static_cast<unsigned char>(character.front());
  if (character.size() == 1) {
    const char c = character.front();
    if (std::string_view(" .,:;'!|ijl").find(c) != std::string_view::npos) return 0.36;
    if (std::string_view("()[]{}-frtI/\\\"").find(c) != std::string_view::npos) return 0.46;
    if (std::string_view("mwMW@%").find(c) != std::string_view::npos) return 1.0;
    if (c >= 'A' && c <= 'Z') return 0.8;
    return 0.66;
  }
  // Two-byte characters are below U+0800; three bytes from E1 84 80 (U+1100) on are wide.
  if (character.size() == 2 || (lead == 0xE1 && static_cast<unsigned char>(character[1]) < 0x84)) return 0.8;
  return 1.0;
}

}  // namespace

double label_width(std::string_view text) noexcept {
  double ems = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min(character_bytes(static_cast<unsigned char>(text[at])), text.size() - at);
    ems += character_width(text.substr(at, size));
    at += size;
  }
  return ems * kTextSize;
}

void append_station_label(const StationFigures& station, std::string_view suffix, double right, double baseline,
                          std::string& out) {
  std::string name;
  if (station.others) {
    name = "(other stations)";
  } else if (station.name.empty()) {
    name = "(no station)";
  } else {
    name = display_text(station.name);
  }
  std::string_view shown = name;
  const bool cut = label_width(name) + label_width(suffix) > kLabelRoom;
  if (cut) {
    // The longest run of whole characters that leaves room for the ellipsis and the suffix.
    const double room = kLabelRoom - label_width(kEllipsis) - label_width(suffix);
    double width = 0;
    std::size_t end = 0;
    while (end < name.size()) {
      const std::size_t size = std::min(character_bytes(static_cast<unsigned char>(name[end])), name.size() - end);
      width += character_width(std::string_view(name).substr(end, size)) * kTextSize;
      if (width > room) break;
      end += size;
    }
    shown = shown.substr(0, end);
  }
  out += "<text class=\"lane-label\" x=\"" + svg_number(right) + "\" y=\"" + svg_number(baseline) +
         "\" text-anchor=\"end\"><title>";
  append_evidence_text(name, out, kTitleBytes);
  append_html_escaped(suffix, out);
  out += "</title>";
  append_html_escaped(shown, out);
  if (cut) out += kEllipsis;
  append_html_escaped(suffix, out);
  out += "</text>";
}

}  // namespace talvane::report
