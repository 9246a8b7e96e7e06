// Writing evidence texts into an HTML page.
//
// The page places evidence texts (paths, stations, ids, tool names, messages)
// in exactly two kinds of place: the text of an element, HTML's or inline
// SVG's, and an attribute value in double quotes. Never in a script, a style,
// a URL or an unquoted attribute. In both places one escape is enough: the
// five characters that can end a text or start markup (& < > " ') become
// character references, so `</style>`, `"><img ...>` or `<script>` read as
// the characters they are. Before that, control characters become the same
// visible escapes as in the report (display_text), so nothing is hidden or
// faked by a line break or a terminal escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvane::report {

/// Appends `text` (already fit to show) with & < > " ' written as character references.
void append_html_escaped(std::string_view text, std::string& out);

/// Appends a text from the evidence: its display_text, escaped for HTML.
/// When the display text is longer than `max_bytes`, it is cut at a character
/// boundary and "…" follows, so one long text cannot swell the page.
void append_evidence_text(std::string_view evidence, std::string& out, std::size_t max_bytes = 4096);

/// append_evidence_text into a new string.
[[nodiscard]] std::string evidence_html(std::string_view evidence, std::size_t max_bytes = 4096);

}  // namespace talvane::report
