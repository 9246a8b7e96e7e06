// The one rule for system calls that a signal may interrupt.
//
// A call that fails with EINTR did nothing and is asked again; every other
// result, success or failure, is the caller's to judge. Reads, opens, syncs,
// waits and locks all go through this, so no loop of its own forgets it.
#pragma once

#include <cerrno>
#include <utility>

namespace talvane::detail {

/// Calls `call()` until it returns anything but -1 with errno EINTR; that result
/// (errno stays as the last call left it).
template <class Call>
[[nodiscard]] auto retry_interrupted(Call&& call) noexcept(noexcept(call())) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace talvane::detail
