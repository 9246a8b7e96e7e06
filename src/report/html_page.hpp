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
// Its size depends on the number of stations and bins, never on the log's length.
//
// Example:
//   talvane::EvidencePaths paths{"provenance.json", "actions.jsonl", "sprite.png"};
//   talvane::WorkProfile profile;  // filled by the log pass, entry by entry
//   auto verified = talvane::verify_evidence_files(paths);
//   std::string page = talvane::report::html_page(paths, verified, profile, std::nullopt);
//   // write `page` to a file: it needs nothing beside it
#pragma once

#include <optional>
#include <string>

#include "talvane/profile.hpp"
#include "talvane/result.hpp"
#include "talvane/verify.hpp"

namespace talvane::report {

/// What a signature check of the manifest found, as words to show.
struct SignatureSummary {
  std::string status;       ///< the status word, e.g. "valid", "untrusted", "missing"
  std::string key_type;     ///< e.g. "ED25519"; empty when unknown
  std::string fingerprint;  ///< e.g. "SHA256:..."; empty when unknown
  std::string principals;   ///< who the key is trusted as, when the signature holds
  std::string message;      ///< why it does not hold, or any other remark
};

/// The page of the set at `paths`: `verification` as verify_evidence_files
/// gave it, `profile` gathered over the same log (an empty profile when none
/// was gathered; not shown for unreadable evidence), `signature` when the
/// manifest's signature was checked.
[[nodiscard]] std::string html_page(const EvidencePaths& paths,
                                    const Result<Verification, LoadFailure>& verification,
                                    const WorkProfile& profile,
                                    const std::optional<SignatureSummary>& signature);

}  // namespace talvane::report
