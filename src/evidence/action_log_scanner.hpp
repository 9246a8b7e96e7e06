// Splitting an action log into lines and entries, whole or as it arrives in blocks.
//
// A log held whole in memory and a log streamed from disk block by block go
// through this one code, so both find the same entries and the same first
// invalid line. Lines that lie whole inside a block are handed on in place;
// only a line that a block boundary cuts is carried over, in a buffer reserved
// without aborting, so memory stays bounded by the longest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "talvane/json.hpp"

namespace talvane::detail {

/// A line that a line feed ended, without the one carriage return that may
/// stand before the feed (a second one stays part of the line).
[[nodiscard]] constexpr std::string_view without_line_end(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

/// Hands each line of `text` that a line feed ends to `on_line`, in order, and
/// returns what follows the last line feed.
template <class OnLine>
[[nodiscard]] std::string_view take_terminated_lines(std::string_view text, OnLine&& on_line) {
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
    on_line(without_line_end(text.substr(0, feed)));
    text.remove_prefix(feed + 1);
  }
  return text;
}

/// Hands every line of a whole log text to `on_line`, blank ones included. The
/// text after the last line feed is a line when it is not empty, and keeps a
/// carriage return at its end: no line feed follows it.
template <class OnLine>
void split_whole_log(std::string_view text, OnLine&& on_line) {
  std::string_view last = take_terminated_lines(text, on_line);
  if (!last.empty()) on_line(last);
}

/// Rebuilds the lines of a log that arrives in blocks cut anywhere, with the
/// same lines as split_whole_log gives for the blocks joined.
class LogLineSplitter {
 public:
  LogLineSplitter() = default;
  LogLineSplitter(const LogLineSplitter&) = delete;
  LogLineSplitter& operator=(const LogLineSplitter&) = delete;
  ~LogLineSplitter();

  /// Hands on every line that `block` completes. False when room to carry a
  /// line cut by the block's end could not be reserved.
  template <class OnLine>
  [[nodiscard]] bool feed(std::string_view block, OnLine&& on_line);

  /// The end of the log: hands on the unterminated last line, if any.
  template <class OnLine>
  void finish(OnLine&& on_line);

 private:
  /// Appends to the cut line; false when room cannot be reserved.
  [[nodiscard]] bool carry(std::string_view bytes) noexcept;

  char* data_ = nullptr;  // the start of the line cut by the last block's end
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

template <class OnLine>
bool LogLineSplitter::feed(std::string_view block, OnLine&& on_line) {
  if (size_ != 0) {
    std::size_t feed = block.find('\n');
    if (feed == std::string_view::npos) return carry(block);
    if (!carry(block.substr(0, feed))) return false;
    std::string_view line(data_, size_);
    size_ = 0;
    on_line(without_line_end(line));
    block.remove_prefix(feed + 1);
  }
  return carry(take_terminated_lines(block, on_line));
}

template <class OnLine>
void LogLineSplitter::finish(OnLine&& on_line) {
  if (size_ == 0) return;
  std::string_view last(data_, size_);
  size_ = 0;
  on_line(last);
}

/// Whether each line must be checked as UTF-8 (bytes straight from a file) or
/// the whole text was checked already.
enum class LineUtf8 : bool { Check, AlreadyValid };

/// Reads the lines of an action log as entries: blank lines are skipped, every
/// other line is read alone with the caller's reused JsonReader, handed to the
/// sink, and dropped. A caller that can take a line without a parsed value (by
/// writing it as canonical text at once) may offer a line taker, which sees
/// each line first while no entry was invalid; a line it declines is checked,
/// read and sunk as usual, and a line it takes counts as a well-formed UTF-8,
/// non-blank, valid entry, so it must take only those. The scanner keeps what it finds instead of stopping,
/// because which failure is reported is decided only once the whole log (and
/// the asset) has been read: the first invalid entry, and whether any line was
/// not UTF-8. After either no further line is parsed, but after an invalid
/// entry lines are still checked for UTF-8, which outranks it.
class ActionLogScanner {
 public:
  using EntrySink = std::function<void(const JsonValue&)>;
  /// Takes a line as an entry, or declines it (false) and leaves no trace.
  using LineTaker = std::function<bool(std::string_view)>;

  ActionLogScanner(JsonReader& reader, EntrySink on_entry, LineUtf8 utf8, LineTaker take_line = nullptr);

  /// Reads a whole log text.
  void scan_text(std::string_view text);
  /// Reads the next block of a log that arrives in pieces.
  void feed(std::string_view block);
  /// Ends a log that arrived in pieces.
  void finish();

  /// Room for a line cut by a block boundary could not be reserved; the rest of the log was ignored.
  [[nodiscard]] bool out_of_memory() const noexcept { return out_of_memory_; }
  /// Some line was not valid UTF-8.
  [[nodiscard]] bool invalid_utf8() const noexcept { return invalid_utf8_; }
  /// The error of the first line that is not one JSON text.
  [[nodiscard]] const std::optional<JsonError>& invalid_entry() const noexcept { return invalid_entry_; }
  /// The 1-based number in the file of the line handed on last, blank lines counted.
  [[nodiscard]] std::uint64_t line_number() const noexcept { return line_number_; }

 private:
  void take_line(std::string_view line);

  JsonReader& reader_;
  EntrySink on_entry_;
  LineTaker line_taker_;
  LineUtf8 utf8_;
  LogLineSplitter splitter_;
  std::optional<JsonError> invalid_entry_;
  std::uint64_t line_number_ = 0;
  bool invalid_utf8_ = false;
  bool out_of_memory_ = false;
};

}  // namespace talvane::detail
