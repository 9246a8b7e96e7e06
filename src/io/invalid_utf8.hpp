// The failure of a text file that is not well-formed UTF-8, one value for
// files read whole, logs read in blocks and texts handed in from memory.
#pragma once

#include "talvane/io_failure.hpp"

namespace talvane::detail {

/// Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }.
[[nodiscard]] inline IoFailure invalid_utf8_failure() {
  return IoFailure::fixed(IoKind::InvalidData, "stream did not contain valid UTF-8");
}

}  // namespace talvane::detail
