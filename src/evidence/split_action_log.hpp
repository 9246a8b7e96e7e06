// An action log held whole, split into its entries as documents of their own:
// for tests and tools that look at entries one by one after the fact.
//
// The action log is JSON lines: lines end at a line feed (one carriage return
// before it is dropped too), blank lines (only Unicode White_Space) are skipped,
// and every other line must be exactly one JSON text.
#pragma once

#include <string_view>
#include <vector>

#include "talvane/json.hpp"
#include "talvane/result.hpp"

namespace talvane {

/// Parses every non-blank line of an action-log text (valid UTF-8) into an
/// entry, in order, or gives the error of the first line that is not one JSON
/// text (its line is always 1 and its column counts bytes of that line alone).
[[nodiscard]] Result<std::vector<JsonDocument>, JsonError> split_action_log(std::string_view text);

}  // namespace talvane
