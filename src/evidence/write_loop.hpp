// The one loop that writes a whole buffer to a file descriptor.
//
// A write may take fewer bytes than asked, or be interrupted by a signal
// before it takes any: both are continued. A write that takes no byte at all
// would be asked again for ever, so it ends the loop as a failure.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>

#include "talvane/io_failure.hpp"

namespace talvane::detail {

/// Writes all of `bytes` to `fd` through `write_call` (write(2) or a stand-in
/// with its contract); the failure of the write that could not be done, if any.
template <class WriteCall>
[[nodiscard]] std::optional<IoFailure> write_all_through(WriteCall&& write_call, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write_call(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoFailure::os(errno);
    }
    if (written == 0) return IoFailure::fixed(IoKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace talvane::detail
