// The end of a log: where the next entry's chain continues.
//
// A crash can leave at most one torn line at the end of a log (each entry line
// is written with one write call, a batch of whole lines likewise), and that
// line was never acknowledged: an acknowledged entry was synced with its line
// feed. A last line without one inside what the session's checkpoint covers
// was acknowledged and then changed by someone else. Opening for recording or sealing cuts it off;
// anything else wrong at the end is refused, never rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

struct LogTail {
  std::string last_link;                 ///< the last entry's link, or the chain root
  std::uint64_t size = 0;                ///< the log's size once the torn line is gone
  std::uint64_t torn_bytes_removed = 0;  ///< bytes of an unfinished last line cut off
};

/// Cuts off an unfinished last line of the locked log `fd` (durably) and reads
/// the last entry's link, reading only the tail of the log. Bytes up to
/// `acknowledged_bytes` (the session's checkpoint) were acknowledged: a log
/// whose last line feed stands before there is damaged, never cut.
[[nodiscard]] Result<LogTail, RecordError> settle_log_tail(int fd, const std::string& path,
                                                           std::string_view chain_root,
                                                           std::uint64_t acknowledged_bytes);

/// The number of line feeds from byte `from` up to byte `to`: the number of
/// entries there in a log the recorder wrote (it writes no blank lines).
[[nodiscard]] Result<std::uint64_t, RecordError> count_log_lines(int fd, const std::string& path, std::uint64_t from,
                                                                 std::uint64_t to);

/// Whether the log `fd` of `size` bytes can have been `log_bytes` long at a
/// line's end: not longer, and a line feed just before that point.
[[nodiscard]] bool ends_a_line_at(int fd, std::uint64_t size, std::uint64_t log_bytes);

}  // namespace talvane::detail
