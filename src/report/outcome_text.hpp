// One evidence set as text for a person (the default output of `talvane inspect`).
//
// A verdict line names the set; each failing check then gets one sentence with
// what the manifest declares and what was computed, and an unreadable set the
// message a fatal stop of talvane-verify would show. Every value taken from the
// evidence or a path goes through display_text, so evidence cannot forge lines
// or drive the terminal.
#pragma once

#include <string>

#include "report/set_outcome.hpp"

namespace talvane::report {

/// The outcome's lines, each ending in a line feed; the verdict word coloured when `colour`.
[[nodiscard]] std::string outcome_text(const SetOutcome& outcome, bool colour);

}  // namespace talvane::report
