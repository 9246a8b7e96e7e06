// The one loop that writes a whole buffer to a file descriptor.
//
// A write may take fewer bytes than asked, or be interrupted by a signal
// before it takes any: both are continued. A write that takes no byte at all
// would be asked again for ever, so it ends the loop as a failure. The loop
// neither allocates nor throws, so that even a report of exhausted memory can
// be written with it; talvane::write_all gives its outcome as an IoFailure.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>

namespace talvane::detail {

/// Why a write-all loop stopped before the end of its bytes.
struct WriteStop {
  int code = 0;  ///< the errno of the write that failed; 0 when a write took no byte
};

/// Writes all of `bytes` to `fd` through `write_call` (write(2) or a stand-in
/// with its contract); why it stopped early, or nothing once all is written.
template <class WriteCall>
[[nodiscard]] std::optional<WriteStop> write_all_through(WriteCall&& write_call, int fd,
                                                         std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = write_call(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return WriteStop{errno};
    }
    if (written == 0) return WriteStop{0};
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace talvane::detail
