// Writing evidence texts where a person reads them.
//
// Evidence is written by whoever hands it over, so a text taken from it (a tool
// name, a station, an entry id, a path) may hold a line feed, a carriage return
// or a terminal escape sequence that would forge or repaint what a reader sees.
// Every human-readable output writes such texts through display_text: control
// characters (U+0000-U+001F, U+007F, U+0080-U+009F), the line and paragraph
// separators (U+2028, U+2029) and the bidirectional controls that reorder what
// follows them (U+202A-U+202E, U+2066-U+2069) become visible escapes, so no
// text can show itself as another; everything else, the
// backslash included, is written unchanged, so ordinary texts read as they are.
// Tab, line feed, carriage return and NUL are written \t, \n, \r, \0; any other
// as \u{hex} (lower-case, no leading zeros). Bytes that are not well-formed
// UTF-8 are each written as U+FFFD. The library keeps values raw; only the
// writing for people escapes them.
//
// Example:
//   talvane::display_text("Studio\tPro");       // "Studio\\tPro"
//   talvane::display_text("\x1b[31mred");       // "\\u{1b}[31mred"
//   talvane::display_text("\u202eevil");        // "\\u{202e}evil"
#pragma once

#include <string>
#include <string_view>

namespace talvane {

/// `text` with every control, separator or bidirectional control character written as a visible escape.
[[nodiscard]] std::string display_text(std::string_view text);

/// Appends display_text(text) to `out`.
void append_display_text(std::string_view text, std::string& out);

}  // namespace talvane
