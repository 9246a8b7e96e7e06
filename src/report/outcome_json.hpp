// One evidence set as one line of JSON (the --json output of `talvane inspect`).
//
// Member names are fixed and documented in talvane(1); new members may be
// added, none renamed. For a set that could not be read, "error" takes the
// place of "entries", "checks" and "summary".
#pragma once

#include <string>

#include "report/set_outcome.hpp"

namespace talvane::report {

/// The outcome as one JSON object followed by a line feed.
[[nodiscard]] std::string outcome_json(const SetOutcome& outcome);

/// The same object without the three paths and the batch line, and without
/// the line feed: the verdict and what decided it, as the review service
/// keeps it beside the files it received.
[[nodiscard]] std::string outcome_findings_json(const SetOutcome& outcome);

}  // namespace talvane::report
