// Reading a file in blocks with a way to stop early, for a reader on another
// thread whose result may no longer be wanted.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/io_failure.hpp"

namespace talvane::detail {

/// The most bytes one block holds: large enough that system calls cost
/// nothing next to digesting, small enough that a large file never sits in
/// memory whole.
inline constexpr std::size_t kFileBlockSize = std::size_t{1} << 20;

/// Reads `path` from its start in blocks, handing each to `consume`, until the
/// file ends or `consume` gives false. The I/O failure, or nothing.
[[nodiscard]] std::optional<IoFailure> read_file_blocks_while(
    const std::string& path, const std::function<bool(std::string_view)>& consume);

/// The same, each block read straight into room for kFileBlockSize bytes that
/// `room` gives (null when it has none: Kind(OutOfMemory)), for a reader that
/// keeps blocks after handing them on.
[[nodiscard]] std::optional<IoFailure> read_file_blocks_into(
    const std::string& path, const std::function<char*()>& room,
    const std::function<bool(std::string_view)>& consume);

}  // namespace talvane::detail
