// The log pass's fast way into the log checker.
//
// Most action-log lines can be written as canonical text while they are read
// (json/canonical_rewrite.hpp), without building a value for every member;
// the checker then takes the entry from that text. A line the rewriter does
// not handle is read into a value and added with add_entry, and both ways give
// the checker the same texts.
#pragma once

#include <string_view>

#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"

namespace talvane::detail {

struct ActionLogCheckerAccess {
  /// Adds the entry of the log `line` to `checker` when `rewriter`
  /// handles the line; false otherwise, with nothing added.
  [[nodiscard]] static bool add_entry_line(ActionLogChecker& checker, CanonicalRewriter& rewriter,
                                           std::string_view line);
};

}  // namespace talvane::detail
