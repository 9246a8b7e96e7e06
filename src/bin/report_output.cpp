// Writing to the standard streams, one system call per piece of text.

#include "bin/report_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>

#include "bin/fatal_stop.hpp"
#include "io/io_failure_text.hpp"

namespace talvane::cli {
namespace {

// Standard streams that the process was started without and that could not be
// put on /dev/null either: what is written to them is dropped, as if written.
std::array<bool, 3> absent_streams{};

[[nodiscard]] bool is_absent(int fd) noexcept {
  return fd >= 0 && fd < static_cast<int>(absent_streams.size()) && absent_streams[static_cast<std::size_t>(fd)];
}

}  // namespace

void prepare_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Descriptors are handed out lowest first, so with the lower ones already
    // present this open normally lands on `fd` itself.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened == -1 || dup2(opened, fd) == -1) absent_streams[static_cast<std::size_t>(fd)] = true;
    if (opened != -1) close(opened);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

std::optional<IoFailure> write_all(int fd, std::string_view bytes) {
  if (is_absent(fd)) return std::nullopt;
  return talvane::write_all(fd, bytes);
}

void print_stdout(std::string_view text) {
  if (std::optional<IoFailure> failure = write_all(STDOUT_FILENO, text)) {
    fatal_stop("failed printing to stdout", io_failure_plain_text(*failure));
  }
}

void print_stderr(std::string_view text) {
  if (std::optional<IoFailure> failure = write_all(STDERR_FILENO, text)) {
    fatal_stop("failed printing to stderr", io_failure_plain_text(*failure));
  }
}

}  // namespace talvane::cli
