// The page of an evidence set on disk, made the way `talvane inspect --html`
// will make it: the set verified by the library, its work profile gathered
// over the log's entries in order, the break noted where the chain broke.
#pragma once

#include <string>

#include "talvane/profile.hpp"
#include "talvane/verify.hpp"

namespace talvane::testing {

/// The work profile of the log at `log_path`, fed entry by entry; empty when
/// the log cannot be read or parsed. `break_entry` is noted with its timestamp.
[[nodiscard]] WorkProfile profile_of_log_file(const std::string& log_path, const LogFindings* findings);

/// The HTML page of the set at `paths`, without a signature.
[[nodiscard]] std::string page_of_set(const EvidencePaths& paths);

}  // namespace talvane::testing
