// Splitting an action log text into lines and entries.
//
// A log held whole in memory and each block of whole lines of a streamed log
// (verify/log_pipeline.hpp) go through this one code, so both find the same
// entries and the same first invalid line. Lines are handed on in place.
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
  std::optional<JsonError> invalid_entry_;
  std::uint64_t line_number_ = 0;
  bool invalid_utf8_ = false;
};

/// A scanner made from a callable gives each entry's value to it.
template <class OnEntry>
ActionLogScanner(JsonReader&, OnEntry, LineUtf8) -> ActionLogScanner<EntryValues<OnEntry>>;

}  // namespace talvane::detail
