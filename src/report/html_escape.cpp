/*
 * Prepares text taken from the evidence for an HTML page. The text goes through display_text
 * first, is then cut to a byte limit, and is escaped last, so a cut can never fall inside a
 * character reference.
 */
#include "report/html_escape.hpp"

#include "talvane/display_text.hpp"

namespace talvane::report {

void append_html_escaped(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

void append_evidence_text(std::string_view evidence, std::string& out, std::size_t max_bytes) {
  const std::string shown = display_text(evidence);
  std::string_view text = shown;
  bool clipped = false;
  if (text.size() > max_bytes) {
    // With max_bytes 4 and a three-byte character in bytes 3 to 5, byte 4 is a continuation byte,
    // so end steps back to 3.
    std::size_t end = max_bytes;
    // display_text gives well-formed UTF-8: back up to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    text = text.substr(0, end);
    clipped = true;
  }
  append_html_escaped(text, out);
  if (clipped) out += "\xE2\x80\xA6";  // U+2026
}

std::string evidence_html(std::string_view evidence, std::size_t max_bytes) {
  std::string out;
  append_evidence_text(evidence, out, max_bytes);
  return out;
}

}  // namespace talvane::report
