// Reading a batch file: one evidence set per line, streamed.
//
// Each line holds three paths separated by tabs: manifest, log, asset, and
// may hold a fourth field, the identity the set's signature must be made by.
// Lines may end in CRLF; lines of nothing but spaces and tabs are skipped. A
// line that does not hold three non-empty paths and at most a non-empty
// identity, holds a NUL byte (which
// would cut a path short) or is longer than kMaxBatchLineBytes is handed out
// as an UnusableLine with its line number, never as an error of the whole
// batch. Only one line is held at a time, so the file may be any length, and
// reading can be stopped while it waits on a slow pipe or terminal.
//
// Example:
//   auto list = BatchList::open("sets.tsv");
//   BatchEntry entry;
//   while (list->next(entry, wake_fd) == BatchList::Read::Entry) dispatch(entry);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "report/set_outcome.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"

namespace talvane::cli {

/// Longer lines cannot hold three paths the system would open.
inline constexpr std::size_t kMaxBatchLineBytes = 64 * 1024;

/// One line of the batch file that is not blank.
struct BatchEntry {
  std::uint64_t line = 0;                ///< 1-based, blank lines counted
  EvidencePaths paths;                   ///< the line's three paths; empty when it has fewer or more than four fields
  std::optional<std::string> identity;   ///< the fourth field, when there is one
  std::optional<report::UnusableLine> unusable;  ///< set when the line names no evidence set, with why
};

class BatchList {
 public:
  /// Opens `file`, or standard input for "-".
  [[nodiscard]] static Result<BatchList, IoFailure> open(const std::string& file);

  BatchList(BatchList&& other) noexcept;
  BatchList& operator=(BatchList&&) = delete;
  BatchList(const BatchList&) = delete;
  BatchList& operator=(const BatchList&) = delete;
  ~BatchList();

  enum class Read : std::uint8_t { Entry, End, Stopped, Failed };

  /// Reads the next entry into `entry`. Waiting for input ends with Stopped as
  /// soon as `wake_fd` (when not -1) becomes readable; Failed leaves the cause in failure().
  [[nodiscard]] Read next(BatchEntry& entry, int wake_fd = -1);

  /// Why the last read failed.
  [[nodiscard]] const std::optional<IoFailure>& failure() const noexcept { return failure_; }

 private:
  BatchList(int fd, bool owned) noexcept : fd_(fd), owned_(owned) {}
  // Reads more bytes into the buffer: Entry when some were read or the end was
  // reached (at_end_), Stopped or Failed otherwise.
  [[nodiscard]] Read fill(int wake_fd);

  int fd_ = -1;
  bool owned_ = false;
  bool at_end_ = false;
  bool skipping_long_line_ = false;
  std::uint64_t line_number_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of buffer_ not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  std::optional<IoFailure> failure_;
};

/// Splits one batch line (without its line feed) into an entry.
[[nodiscard]] BatchEntry parse_batch_line(std::string_view line, std::uint64_t number);

}  // namespace talvane::cli
