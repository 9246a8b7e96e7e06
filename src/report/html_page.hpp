// The self-contained HTML page of one evidence set: the verdict, the six
// checks with what was declared and what was computed, the summary, and two
// pictures of how the work was made (the timeline and the stations) with the
// figures a reviewer asks about first.
//
// The page is one HTML5 file in UTF-8 that opens from disk with nothing beside
// it: its styles and pictures are inline, and a Content-Security-Policy meta
// element forbids every script and every load from anywhere, so that even a
// mistake in escaping could not run or fetch anything. Every text from the
// evidence and every path is escaped for where it lands (report/html_escape.hpp).
// Its size is bounded whatever the evidence holds: every list is cut to a
// fixed number of items, with the number left out, and every text to a fixed
// length; it never depends on the log's length.
//
// The page is one more writer of a set's outcome, beside the text and the
// JSON line: its verdict (verdict_of), its words (verdict_words.hpp), its
// checks (the check table), the signature and the failure message come from
// the same SetOutcome, so the page cannot say anything the run did not decide.
//
// Example:
//   talvane::WorkProfile profile;  // filled by the log pass, entry by entry
//   talvane::VerifyOptions options;
//   options.profile = &profile;
//   auto outcome = talvane::report::inspect_set({"provenance.json", "actions.jsonl", "sprite.png"}, 0, options);
//   std::string page = talvane::report::html_page(outcome, profile);
//   // write `page` to a file: it needs nothing beside it
//
// A page served by the review service also lists the set's files for
// download (PageLink); a page written to disk lists none and is as before.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/set_outcome.hpp"
#include "talvane/profile.hpp"

namespace talvane::report {

/// At most this many declared stations are listed; the page says how many more there are.
inline constexpr std::size_t kListedStations = 50;

/// A link the page lists under "Files", near its top.
struct PageLink {
  std::string label;  ///< shown as text, escaped like the evidence
  std::string href;   ///< placed as given (escaped for its attribute): the caller builds it, percent-encoded
};

/// The page of one set's `outcome`, with `profile` gathered over the same log
/// (an empty profile when none was gathered; not shown for unreadable
/// evidence), listing `links` under "Files" when there are any.
[[nodiscard]] std::string html_page(const SetOutcome& outcome, const WorkProfile& profile,
                                    const std::vector<PageLink>& links = {});

}  // namespace talvane::report
