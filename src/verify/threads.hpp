// How many threads a verification may use, and where they are worth starting.
#pragma once

#include <cstdint>
#include <string>

namespace talvane::detail {

/// Whether a file is large enough that working on it with threads of its own
/// (the asset's digest, the log's blocks) pays for starting them: a regular
/// file of at least a few blocks. Only the decision depends on the size; the
/// file is read to its end either way.
[[nodiscard]] bool worth_a_thread(const std::string& path) noexcept;

}  // namespace talvane::detail
