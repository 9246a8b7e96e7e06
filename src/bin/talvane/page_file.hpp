// Writing inspect's HTML page of one set to the path asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvane::cli {

/// Writes `page` to `path` so that a reader never sees half a page: into a
/// temporary file beside it, synced, then renamed over `path` (a link at
/// `path` is replaced, not followed). A page replaced keeps its permissions.
/// The one-line reason when it cannot.
[[nodiscard]] std::optional<std::string> write_page_file(const std::string& path, std::string_view page);

}  // namespace talvane::cli
