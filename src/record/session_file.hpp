// The session file beside a log: the chain root the log's first entry follows.
#pragma once

#include <string>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// The chain root held by the session file of `log_path`.
[[nodiscard]] Result<std::string, RecordError> read_session_root(const std::string& log_path);

}  // namespace talvane::detail
