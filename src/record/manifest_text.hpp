// The manifest a seal writes, pretty-printed for people.
#pragma once

#include <string>

#include "talvane/checks.hpp"

namespace talvane::detail {

/// The manifest declaring `claims` (tool.ai_in_creation_path is the boolean
/// `!claims.no_ai_declared`), indented by two spaces, members in key order,
/// ending with a line feed.
[[nodiscard]] std::string manifest_text(const ManifestClaims& claims);

}  // namespace talvane::detail
