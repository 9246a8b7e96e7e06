// The fixed head of the review service's own pages: the policy they carry
// and the few styles they add to a set's page style (report/page_style.hpp)
// for their forms and the list. Nothing from a request or a record is ever
// placed here.
#pragma once

#include <string_view>

namespace talvane::serve {

/// The Content-Security-Policy each page of the web view also carries in its
/// head: no script and no load of any kind, as on a set's page, except that
/// its forms may post to the service itself. (The service's response header
/// adds what only a header can say, such as who may frame the page.)
inline constexpr std::string_view kWebPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; base-uri 'none'";

/// Styles added after the set page's own: the signed-in bar, the forms, and
/// the list, whose verdict cells take the colours of the page's verdict.
inline constexpr std::string_view kWebStyle = R"(
.bar { display: flex; justify-content: space-between; align-items: center; gap: 12px; flex-wrap: wrap; }
.bar form { margin: 0; }
form.fields { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: end; margin: 0.6em 0; }
form.fields label { display: flex; flex-direction: column; font-size: 0.95em; }
input, select, button { font: inherit; }
input[type=text], input[type=password], select { padding: 3px 5px; border: 1px solid #888; }
button { padding: 4px 12px; border: 1px solid #555; background: #f2f2f2; cursor: pointer; }
.problem { border: 2px solid #a01b1b; background: #fbeaea; padding: 6px 12px; }
table.sets th:nth-child(1) { width: 16em; }
table.sets th:nth-child(2) { width: 8em; }
table.sets th:nth-child(5) { width: 6em; }
table.sets td.verdict { font-size: 1em; border-width: 1px; border-color: #bbb; padding: 4px 6px; margin: 0; }
.paging { margin: 0.8em 0; }
)";

}  // namespace talvane::serve
