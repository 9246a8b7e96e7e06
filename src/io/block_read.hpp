// Reading a file in blocks: with a way to stop early, for a reader on another
// thread whose result may no longer be wanted; or straight into the caller's
// own buffers, for a reader that keeps the bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "talvane/file_rules.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::detail {

/// Reads `path` (held to `rules`) from its start in blocks, handing each to
/// `consume`, until the file ends or `consume` gives false. The I/O failure,
/// or nothing.
[[nodiscard]] std::optional<IoFailure> read_file_blocks_while(
    const std::string& path, const FileRules& rules, const std::function<bool(std::string_view)>& consume);

/// Reads `path` (held to `rules`) from its start into room the caller gives:
/// `room` gives where the next read may write, `filled` how many bytes it
/// wrote there, until the file ends or `room` gives no room. The I/O failure,
/// or nothing.
[[nodiscard]] std::optional<IoFailure> read_file_into(const std::string& path, const FileRules& rules,
                                                      const std::function<std::span<char>()>& room,
                                                      const std::function<void(std::size_t)>& filled);

}  // namespace talvane::detail
