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
#include <optional>
#include <string_view>
#include <utility>

#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"
#include "talvane/utf8.hpp"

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

/// Where the scanner's entries go when only parsed values are wanted: a
/// callable taking each entry's value. It takes no line as text.
template <class OnEntry>
struct EntryValues {
  OnEntry on_entry;
  // Converts from the callable, so that a scanner can be made straight from a lambda.
  EntryValues(OnEntry callable) : on_entry(std::move(callable)) {}
  void add_entry(const JsonValue& entry) { on_entry(entry); }
  [[nodiscard]] static constexpr bool add_entry_line(std::string_view /*line*/) noexcept { return false; }
};

/// Reads the lines of an action log as entries: blank lines are skipped, every
/// other line is read alone with the caller's reused JsonReader, handed to
/// `Entries::add_entry`, and dropped.
///
/// `Entries` first sees each line as text, while no entry was invalid, through
/// `add_entry_line`: an entries object that can take a line without a parsed
/// value (by writing it as canonical text at once) does so and returns true;
/// a line it declines (false, leaving no trace) is checked, read and added as
/// a value. A line it takes counts as a well-formed UTF-8, non-blank, valid
/// entry, so it must take only those.
///
/// The scanner keeps what it finds instead of stopping, because which failure
/// is reported is decided only once the whole log (and the asset) has been
/// read: the first invalid entry, and whether any line was not UTF-8. After
/// either no further line is parsed, but after an invalid entry lines are
/// still checked for UTF-8, which outranks it.
template <class Entries>
class ActionLogScanner {
 public:
  ActionLogScanner(JsonReader& reader, Entries entries, LineUtf8 utf8)
      : reader_(reader), entries_(std::move(entries)), utf8_(utf8) {}

  /// Reads a whole log text.
  void scan_text(std::string_view text) {
    split_whole_log(text, [this](std::string_view line) { take_line(line); });
  }
  /// Reads the next block of a log that arrives in pieces.
  void feed(std::string_view block) {
    // Once a line is known not to be UTF-8 nothing later can change the outcome.
    if (out_of_memory_ || invalid_utf8_) return;
    if (!splitter_.feed(block, [this](std::string_view line) { take_line(line); })) out_of_memory_ = true;
  }
  /// Ends a log that arrived in pieces.
  void finish() {
    if (out_of_memory_) return;
    splitter_.finish([this](std::string_view line) { take_line(line); });
  }

  /// Room for a line cut by a block boundary could not be reserved; the rest of the log was ignored.
  [[nodiscard]] bool out_of_memory() const noexcept { return out_of_memory_; }
  /// Some line was not valid UTF-8.
  [[nodiscard]] bool invalid_utf8() const noexcept { return invalid_utf8_; }
  /// The error of the first line that is not one JSON text.
  [[nodiscard]] const std::optional<JsonError>& invalid_entry() const noexcept { return invalid_entry_; }
  /// The 1-based number in the file of the line handed on last, blank lines counted.
  [[nodiscard]] std::uint64_t line_number() const noexcept { return line_number_; }

 private:
  void take_line(std::string_view line) {
    ++line_number_;
    if (invalid_utf8_) return;
    // A line taken as text is a well-formed, non-blank entry line, so it needs
    // no checks of its own.
    if (!invalid_entry_ && entries_.add_entry_line(line)) return;
    // A line feed or carriage return never sits inside a multi-byte sequence,
    // so checking every line (without its line end) checks the whole log.
    if (utf8_ == LineUtf8::Check && !is_valid_utf8(line)) {
      invalid_utf8_ = true;
      return;
    }
    if (invalid_entry_ || is_blank_line(line)) return;
    Result<const JsonValue*, JsonError> entry = reader_.read(line);
    if (!entry) {
      invalid_entry_ = std::move(entry.error());
      return;
    }
    entries_.add_entry(**entry);
  }

  JsonReader& reader_;
  Entries entries_;
  LineUtf8 utf8_;
  LogLineSplitter splitter_;
  std::optional<JsonError> invalid_entry_;
  std::uint64_t line_number_ = 0;
  bool invalid_utf8_ = false;
  bool out_of_memory_ = false;
};

/// A scanner made from a callable gives each entry's value to it.
template <class OnEntry>
ActionLogScanner(JsonReader&, OnEntry, LineUtf8) -> ActionLogScanner<EntryValues<OnEntry>>;

}  // namespace talvane::detail
