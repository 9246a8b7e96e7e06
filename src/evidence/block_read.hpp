// Reading a file in blocks with a way to stop early, for a reader on another
// thread whose result may no longer be wanted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/io_failure.hpp"

namespace talvane::detail {

/// Reads `path` from its start in blocks, handing each to `consume`, until the
/// file ends or `consume` gives false. The I/O failure, or nothing.
[[nodiscard]] std::optional<IoFailure> read_file_blocks_while(
    const std::string& path, const std::function<bool(std::string_view)>& consume);

}  // namespace talvane::detail
