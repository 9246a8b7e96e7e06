// Loading evidence files and reading their members.
//
// The manifest and each action-log entry are read member by member through five
// operations that never fail: an absent member, or one holding another kind of
// value, gives a fixed default (the empty text, 0, the empty list, null,
// false), and the checks decide with that default.
//
// The action log is JSON lines: lines end at a line feed (one carriage return
// before it is dropped too), blank lines (only Unicode White_Space) are skipped,
// and every other line must be exactly one JSON text.
//
// Example:
//   auto manifest = talvane::parse_json(text);
//   const talvane::JsonValue& authorship = talvane::member_of(manifest->root(), "authorship");
//   std::string_view root = talvane::text_or_empty(talvane::member_of(authorship, "chain_root"));
//   std::uint64_t count = talvane::unsigned_or_zero(talvane::member_of(authorship, "total_actions"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"

namespace talvane {

// ---- Reading members ----------------------------------------------------

/// The member `name` of an object (exact key bytes), or null in every other case.
[[nodiscard]] const JsonValue& member_of(const JsonValue& value, std::string_view name) noexcept;
/// A string's characters; the empty text for every other kind.
[[nodiscard]] std::string_view text_or_empty(const JsonValue& value) noexcept;
/// A number of the unsigned class; 0 for every other kind and class.
[[nodiscard]] std::uint64_t unsigned_or_zero(const JsonValue& value) noexcept;
/// The string elements of an array, in order, other elements left out; empty for non-arrays.
[[nodiscard]] std::vector<std::string_view> strings_of(const JsonValue& value);
/// True only for the boolean false.
[[nodiscard]] bool is_false(const JsonValue& value) noexcept;

// ---- Reading files --------------------------------------------------------

/// The whole content of a file, in memory that was reserved without aborting.
class FileBytes {
 public:
  FileBytes() = default;
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  friend struct FileBytesAccess;
  struct Free {
    void operator()(char* p) const noexcept;
  };
  std::unique_ptr<char[], Free> data_;
  std::size_t size_ = 0;
};

/// What a file must be to be read at all. By default anything that reads is
/// read, a pipe included, as a single evidence set given on a command line is.
/// Files named by untrusted submissions (a batch) need both rules: a FIFO, a
/// device or a socket planted among them would otherwise block the reader for
/// ever or feed it without end.
struct FileRules {
  /// Only a regular file (symbolic links followed) is read. Anything else fails
  /// at once, without waiting for a writer, with the InvalidInput failure
  /// "<path> is not a regular file". The file is judged on the descriptor
  /// opened, never on a name looked up before, so it cannot be swapped between.
  bool regular_only = false;
  /// A file holding more bytes fails with the FileTooLarge failure "<path> is
  /// larger than the limit of N bytes": before anything is read when its size
  /// says so, or as soon as reading passes the limit (a pipe, a growing file).
  std::optional<std::uint64_t> max_bytes;
};

/// Reads a whole file as UTF-8 text: the I/O failure of opening or reading it,
/// Kind(OutOfMemory) when its content cannot be held, or the InvalidData
/// failure "stream did not contain valid UTF-8". The bytes are never altered.
[[nodiscard]] Result<FileBytes, IoFailure> read_text_file(const std::string& path);
/// The same, for a file that must keep to `rules`.
[[nodiscard]] Result<FileBytes, IoFailure> read_text_file(const std::string& path, const FileRules& rules);

/// Reads a whole file as bytes, with no check of its content.
[[nodiscard]] Result<FileBytes, IoFailure> read_byte_file(const std::string& path);
/// The same, for a file that must keep to `rules` (a signature file, say).
[[nodiscard]] Result<FileBytes, IoFailure> read_byte_file(const std::string& path, const FileRules& rules);

/// Reads a file from its start to its end in blocks, handing each block to
/// `consume`, so that a file of any size is seen in bounded memory.
[[nodiscard]] std::optional<IoFailure> read_file_blocks(
    const std::string& path, const std::function<void(std::string_view)>& consume);

// ---- The action log -------------------------------------------------------

/// True when `line` is empty or holds only White_Space characters
/// (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000). `line` must be valid UTF-8.
[[nodiscard]] bool is_blank_line(std::string_view line) noexcept;

/// Calls `on_line` for each line of an action-log text, in order, without its
/// line feed (and without one carriage return before it). The text after the
/// last line feed is a line when it is not empty. Blank lines are included.
void for_each_log_line(std::string_view text, const std::function<void(std::string_view)>& on_line);

/// Parses every non-blank line of an action-log text (valid UTF-8, as
/// read_text_file gives it) into an entry, in order, or gives the error of the
/// first line that is not one JSON text (its line is always 1 and its column
/// counts bytes of that line alone).
[[nodiscard]] Result<std::vector<JsonDocument>, JsonError> split_action_log(std::string_view text);

}  // namespace talvane
