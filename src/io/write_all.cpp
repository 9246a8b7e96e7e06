/*
 * Runs the write loop over write(2) and turns an early stop into an IoFailure.
 */
#include <unistd.h>

#include "io/write_loop.hpp"
#include "talvane/io_failure.hpp"

namespace talvane {

std::optional<IoFailure> write_all(int fd, std::string_view bytes) {
  const std::optional<detail::WriteStop> stop = detail::write_all_through(::write, fd, bytes);
  if (!stop) return std::nullopt;
  // Tested first, because 0 is no errno that IoFailure::os could describe.
  if (stop->code == 0) return IoFailure::fixed(IoKind::WriteZero, "failed to write whole buffer");
  return IoFailure::os(stop->code);
}

}  // namespace talvane
