/*
 * Finds where a log's chain continues by reading backwards from its end, so the cost follows the
 * length of the last lines and not of the whole log. `settle_log_tail` first cuts off a torn line,
 * then steps back over blank lines to the last entry and takes its `hash`; it does not recompute
 * the chain. Both steps share one TailWindow, which reads more of the file only when a search runs
 * out of bytes. The two functions after it answer questions about line feeds with reads at fixed
 * offsets.
 */
#include "evidence/log_lines.hpp"
#include "record/log_tail.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "evidence/log_lines.hpp"
#include "io/read_loop.hpp"
#include "evidence/log_lines.hpp"
#include "record/record_error.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane::detail {
namespace {

constexpr std::uint64_t kFirstBlock = 64 * 1024;

// The bytes of a file from some position to a fixed end, grown backwards block
// by block (each block twice the last), so a long line costs linear time.
class TailWindow {
 public:
  // The window starts empty at `end`. From then on `bytes_` holds the file from `start_` up to
  // that fixed end, so a file position p is found at index p - `start_`.
  TailWindow(int fd, std::uint64_t end) : fd_(fd), start_(end) {}

  // The position of the last line feed before `before`, or nullopt when there is none.
  [[nodiscard]] Result<std::optional<std::uint64_t>, int> last_line_feed_before(std::uint64_t before) {
    // `before` must not lie ahead of `start_`. Each round searches the window again from `before`,
    // including bytes already seen; as the window doubles, the total stays linear.
    for (;;) {
      const auto first = bytes_.begin();
      const auto last = bytes_.begin() + static_cast<std::ptrdiff_t>(before - start_);
      const auto found = std::find(std::make_reverse_iterator(last), std::make_reverse_iterator(first), '\n');
      if (found != std::make_reverse_iterator(first)) {
        // `base()` of a reverse iterator points one past the byte found, hence the -1: in "ab\ncd"
        // with `start_` 0 it is at index 3 and the line feed at 2.
        return std::optional<std::uint64_t>(start_ + static_cast<std::uint64_t>(found.base() - bytes_.begin()) - 1);
      }
      if (start_ == 0) return std::optional<std::uint64_t>();
      if (const int code = grow()) return code;
    }
  }

  // The bytes from `from` to `to`, both within the window.
  [[nodiscard]] std::string_view slice(std::uint64_t from, std::uint64_t to) const {
    return {bytes_.data() + (from - start_), static_cast<std::size_t>(to - from)};
  }

  // The last byte before `end`, reading it when the window is still empty.
  [[nodiscard]] Result<char, int> byte_before(std::uint64_t end) {
    // `end` must be above zero, since at the start of the file `grow` has nothing left to add and
    // the loop would not finish. The caller returns early for an empty log.
    while (start_ >= end) {
      if (const int code = grow()) return code;
    }
    return bytes_[static_cast<std::size_t>(end - 1 - start_)];
  }

 private:
  [[nodiscard]] int grow() {
    // Reading as much as is already held doubles the window, with `start_` as the limit at the
    // front of the file. A 200 KiB log is read in blocks of 64, 64 and 72 KiB.
    const std::uint64_t block = std::min(start_, std::max(kFirstBlock, static_cast<std::uint64_t>(bytes_.size())));
    std::vector<char> grown(static_cast<std::size_t>(block) + bytes_.size());
    if (const int code = read_exactly_at(fd_, start_ - block, static_cast<std::size_t>(block), grown.data())) {
      return code;
    }
    // The older bytes go behind the new block. Members change only after the read succeeded, so a
    // failed read leaves the window as it was.
    std::copy(bytes_.begin(), bytes_.end(), grown.begin() + static_cast<std::ptrdiff_t>(block));
    bytes_ = std::move(grown);
    start_ -= block;
    return 0;
  }

  int fd_;
  std::uint64_t start_;
  std::vector<char> bytes_;
};

[[nodiscard]] RecordError damaged(const std::string& path, std::string_view what) {
  return RecordError{RecordErrorKind::Damaged,
                     "the log " + shown(path) + " " + std::string(what) +
                         "; the recorder does not change evidence it did not just write (repair or restart the session)"};
}

}  // namespace

Result<LogTail, RecordError> settle_log_tail(int fd, const std::string& path, std::string_view chain_root,
                                             std::uint64_t acknowledged_bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return os_error("cannot examine the log " + shown(path), errno);
  LogTail tail;
  tail.size = static_cast<std::uint64_t>(status.st_size);
  tail.last_link = std::string(chain_root);
  // An empty log has no entry, so the first one will link to the chain root.
  if (tail.size == 0) return tail;

  TailWindow window(fd, tail.size);
  const auto read_failed = [&](int code) { return os_error("cannot read the log " + shown(path), code); };
  Result<char, int> last_byte = window.byte_before(tail.size);
  if (!last_byte) return read_failed(last_byte.error());
  if (*last_byte != '\n') {
    // A torn write: the bytes after the last line feed were never acknowledged.
    Result<std::optional<std::uint64_t>, int> line_feed = window.last_line_feed_before(tail.size);
    if (!line_feed) return read_failed(line_feed.error());
    const std::uint64_t kept = *line_feed ? **line_feed + 1 : 0;
    // With the last line feed at byte 99, `kept` is 100. A checkpoint of 100 allows the cut, while
    // one of 120 means that acknowledged bytes would be lost, so the log is refused untouched.
    if (kept < acknowledged_bytes) {
      return damaged(path, "ends in a line without its line feed, but its first " + std::to_string(acknowledged_bytes) +
                               " bytes were acknowledged (the session's checkpoint): the line was written whole and "
                               "changed since, so it is not a torn write to cut off");
    }
    if (::ftruncate(fd, static_cast<off_t>(kept)) != 0) {
      return os_error("cannot cut the unfinished last line off the log " + shown(path), errno);
    }
    // The cut must be on disk before anything is appended after it or the new size is reported.
    if (::fsync(fd) != 0) return os_error("cannot sync the log " + shown(path), errno);
    tail.torn_bytes_removed = tail.size - kept;
    // The window still holds the bytes cut off, but the searches below start from this size and
    // never reach them.
    tail.size = kept;
  }

  // The last line that is not blank is the last entry.
  std::uint64_t end = tail.size;
  // The byte before `end` is a line feed here in every round: the log ended with one or was cut
  // just after one, and each blank line moves `end` to just after the previous one. If only blank
  // lines are found, `last_link` stays the chain root.
  while (end > 0) {
    const std::uint64_t line_end = end - 1;  // its line feed
    Result<std::optional<std::uint64_t>, int> line_feed = window.last_line_feed_before(line_end);
    if (!line_feed) return read_failed(line_feed.error());
    const std::uint64_t line_start = *line_feed ? **line_feed + 1 : 0;
    std::string_view line = window.slice(line_start, line_end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) return damaged(path, "ends with a line that is not UTF-8 text");
    if (is_blank_line(line)) {
      end = line_start;
      continue;
    }
    Result<JsonDocument, JsonError> entry = parse_json(line);
    if (!entry) return damaged(path, "ends with a line that is not JSON (" + error_description(entry.error()) + ")");
    if (!entry->root().is_object()) return damaged(path, "ends with a line that is not an entry");
    const std::string_view link = text_or_empty(member_of(entry->root(), "hash"));
    // The next entry's link is computed from this text, so a missing or malformed `hash` stops
    // here instead of being carried into the chain.
    if (!is_digest_text(link)) return damaged(path, "ends with an entry whose `hash` is not a digest text");
    tail.last_link = std::string(link);
    break;
  }
  return tail;
}

Result<std::uint64_t, RecordError> count_log_lines(int fd, const std::string& path, std::uint64_t from,
                                                   std::uint64_t to) {
  std::vector<char> block(1 << 20);
  std::uint64_t lines = 0;
  for (std::uint64_t at = from; at < to;) {
    // The last read is shortened to stop at `to`: 2.5 MiB take reads of 1, 1 and 0.5 MiB. When
    // `from` is not below `to`, nothing is read and the count is 0.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - at));
    if (const int code = read_exactly_at(fd, at, want, block.data())) {
      return os_error("cannot read the log " + shown(path), code);
    }
    lines += static_cast<std::uint64_t>(std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(want), '\n'));
    at += want;
  }
  return lines;
}

bool ends_a_line_at(int fd, std::uint64_t size, std::uint64_t log_bytes) {
  // Zero bytes is the state before the first line, with no line feed to look for.
  if (log_bytes == 0) return true;
  char last = 0;
  // The size is compared first, so no read goes past the end. For "a\nb\n", 2 and 4 give true, 3
  // and 5 false; a failed read also gives false.
  return log_bytes <= size && read_exactly_at(fd, log_bytes - 1, 1, &last) == 0 && last == '\n';
}

}  // namespace talvane::detail
