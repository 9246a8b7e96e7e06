// How many threads a verification may use, and where they are worth starting.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace talvane::detail {

/// Whether a file is large enough that working on it with threads of its own
/// (the asset's digest, the log's blocks) pays for starting them: a regular
/// file of at least a few blocks. Only the decision depends on the size; the
/// file is read to its end either way.
[[nodiscard]] bool worth_a_thread(const std::string& path) noexcept;

/// Asks for the calling process's affinity mask into a set of `size` bytes,
/// as sched_getaffinity does: 0, or -1 with errno set.
using AffinityQuery = std::function<int(std::size_t size, cpu_set_t* set)>;

/// The processors in the affinity mask `query` gives, at least 1. The set
/// grows until the kernel's mask fits in it, so a machine with more
/// processors than a fixed cpu_set_t holds counts them all.
[[nodiscard]] unsigned count_usable_processors(const AffinityQuery& query) noexcept;

/// The processors this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned usable_processors_of_this_process() noexcept;

}  // namespace talvane::detail
