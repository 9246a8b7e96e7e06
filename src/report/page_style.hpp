// The page's fixed head: the policy that forbids scripts and every load, and
// the inline styles. Nothing from the evidence is ever placed here.
#pragma once

#include <string_view>

namespace talvane::report {

/// The Content-Security-Policy of every page: no script, no load of any
/// kind (fonts, images, frames, styles from files), only the inline styles.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

inline constexpr std::string_view kPageStyle = R"(
body { font-family: system-ui, sans-serif; color: #111; background: #fff; line-height: 1.4;
       max-width: 1200px; margin: 0 auto; padding: 12px 20px; }
h1 { font-size: 1.5em; margin: 0.4em 0; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #888; }
h3 { font-size: 1.05em; margin-top: 1.2em; }
.verdict { font-size: 1.6em; font-weight: bold; padding: 6px 12px; border: 3px solid #111; margin: 0.4em 0; }
.verdict.verified { border-color: #176d2c; background: #e8f5eb; }
.verdict.failed { border-color: #a01b1b; background: #fbeaea; }
.verdict.unreadable { border-color: #8a5a00; background: #fff4da; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th, td { border: 1px solid #bbb; padding: 4px 6px; text-align: left; vertical-align: top; overflow-wrap: anywhere; }
th { background: #f2f2f2; }
table.pairs th { width: 14em; }
table.checks th:first-child { width: 11em; }
table.checks th:nth-child(2) { width: 5em; }
code { font-family: ui-monospace, monospace; font-size: 0.92em; overflow-wrap: anywhere; }
.result-pass { font-weight: bold; }
.result-fail { font-weight: bold; text-decoration: underline; }
.note { color: #333; font-size: 0.95em; }
svg.picture { display: block; width: 100%; height: auto; margin: 8px 0; }
svg text { font-family: system-ui, sans-serif; font-size: 12px; fill: #111; }
svg .heading { font-weight: bold; font-size: 13px; }
svg .bars, svg .actions { fill: #2b5d9b; }
svg .active { fill: #fff; stroke: #2b5d9b; stroke-width: 1.5; }
svg .idle { fill: #ececec; }
svg .idle-label { fill: #555; font-style: italic; }
svg .lane-line, svg .axis { stroke: #999; stroke-width: 1; }
svg .break { stroke: #a01b1b; stroke-width: 2; stroke-dasharray: 6 4; }
svg .break-label { fill: #a01b1b; font-weight: bold; }
)";

}  // namespace talvane::report
