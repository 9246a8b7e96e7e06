// Building the one-line errors of recording steps.
#pragma once

#include <string>
#include <string_view>

#include "talvane/record.hpp"

namespace talvane::detail {

/// A path or text from outside, in quotes and with visible escapes.
[[nodiscard]] std::string shown(std::string_view text);

/// `what` (e.g. "cannot write the log 'a.jsonl'"), ": " and the system's text for `code`.
[[nodiscard]] RecordError os_error(std::string_view what, int code);

}  // namespace talvane::detail
