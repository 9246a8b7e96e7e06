/*
 * Runs the shared whole-buffer write loop on write(2).
 */
#include <unistd.h>

#include "evidence/write_loop.hpp"
#include "talvane/io_failure.hpp"

namespace talvane {

// Empty `bytes` succeed without any system call, even when `fd` is -1.
std::optional<IoFailure> write_all(int fd, std::string_view bytes) {
  return detail::write_all_through(::write, fd, bytes);
}

}  // namespace talvane
