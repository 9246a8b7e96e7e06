// Where a JSON text gives a member name twice in one object.
//
// The reading rule keeps the last of an object's members that share a name,
// so the checks and the digests see only that one; a reader elsewhere that
// keeps the first sees another value than the one verified. A manifest with
// such a name is rare and small, so its paths are found by a walk of its own,
// taken only when the reader reported a name given twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvane::detail {

/// The paths of the members that `text`, one JSON text the reader accepted,
/// gives more than once in one object: each path once, in the order of the
/// name's second giving. A path joins the names from the outermost object in
/// with '.', and an array element is "[index]" ("tool.ai_in_creation_path",
/// "stations[2].name"); names are their characters, escapes decoded. A text
/// the reader would refuse gives some of its paths, never a fault.
[[nodiscard]] std::vector<std::string> duplicate_member_paths(std::string_view text);

}  // namespace talvane::detail
