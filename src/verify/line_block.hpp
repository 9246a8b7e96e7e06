// A block of whole lines of an action log, and what the work on it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "checks/block_checker.hpp"
#include "io/growable_bytes.hpp"
#include "talvane/json.hpp"
#include "talvane/profile.hpp"

namespace talvane::detail {

/// Whole lines of the log, reserved without aborting so that a line too long
/// for memory is reported; and what the work on it found.
struct LineBlock {
  GrowableBytes bytes;

  // What the work on it found.
  bool prepared = false;
  BlockFindings found;
  std::uint64_t lines = 0;
  bool invalid_utf8 = false;
  std::optional<JsonError> invalid_entry;
  std::uint64_t invalid_entry_line = 0;  // its number among the block's lines
  WorkProfile profile;  // its entries' timestamps and stations, when the pass gathers a profile
};

}  // namespace talvane::detail
