// Building the one-line errors of recording steps.
#pragma once

#include <string>
#include <string_view>

#include "io/durable_file.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/record.hpp"

namespace talvane::detail {

/// A path or text from outside, in quotes and with visible escapes.
[[nodiscard]] std::string shown(std::string_view text);

/// `what` (e.g. "cannot write the log 'a.jsonl'"), ": " and the system's text for `code`.
[[nodiscard]] RecordError os_error(std::string_view what, int code);

/// The same for a failed read or write: the system's text, or the fixed text
/// of a failure the system did not name (a write that took nothing).
[[nodiscard]] RecordError write_error(std::string_view what, const IoFailure& failure);

/// The error of a durable replacement of `path`, the `what` of recording
/// ("session file", "manifest"), that failed at `failed.step`.
[[nodiscard]] RecordError replace_error(std::string_view what, const std::string& path, const ReplaceFailure& failed);

}  // namespace talvane::detail
