// Walking a whole log as the verifier reads it, for sealing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// What a seal declares about a log that verifies from its chain root.
struct WalkedLog {
  LogFindings findings;               ///< log digest, entry count, chain head
  std::vector<std::string> stations;  ///< station texts in order of first use
  std::string first_timestamp;
  std::string last_timestamp;
};

/// Reads the log `fd` from its start, line by line as the verifier splits and
/// parses it, and walks the chain from `chain_root`. A line that is not UTF-8
/// or not JSON, or an entry whose stored link is wrong, is refused with its
/// line number.
[[nodiscard]] Result<WalkedLog, RecordError> walk_log(int fd, const std::string& path, std::string_view chain_root);

/// Whole seconds from `first` to `last` when both are UTC timestamps of the
/// form YYYY-MM-DDTHH:MM:SS.mmmZ naming real instants (no 31 February) and
/// `last` is not earlier; otherwise 0.
[[nodiscard]] std::uint64_t seconds_between(std::string_view first, std::string_view last) noexcept;

}  // namespace talvane::detail
