// The lines of an action log, and the rules of its file form.
//
// A log held whole in memory and each block of whole lines of a streamed log
// (verify/log_pipeline.hpp) are cut into lines by this one iterator, so both
// find the same lines with the same numbers. Lines are handed on in place.
// What becomes of a line (confirmed, rewritten or read as an entry) is the
// log check's business (checks/entry_line_taker.hpp); the rules of the file
// form it relies on, a line end, a blank line, a line that must be read as an
// entry, are here, each once.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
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

/// True when `line` is empty or holds only White_Space characters
/// (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000). `line` must be valid UTF-8.
[[nodiscard]] bool is_blank_line(std::string_view line) noexcept;

/// One line of a log text, without its line end, and its 1-based number in
/// the text, blank lines counted.
struct LogLine {
  std::string_view text;
  std::uint64_t number = 0;
};

/// The lines of a log text in order, blank ones included. The text after the
/// last line feed is a line when it is not empty, and keeps a carriage return
/// at its end: no line feed follows it.
///
/// Example:
///   LogLines lines(text);
///   while (std::optional<LogLine> line = lines.next()) use(line->text, line->number);
class LogLines {
 public:
  explicit LogLines(std::string_view text) noexcept : rest_(text) {}

  /// The next line, or none once the text is used up.
  [[nodiscard]] std::optional<LogLine> next() noexcept {
    if (rest_.empty()) return std::nullopt;
    const std::size_t feed = rest_.find('\n');
    std::string_view line = rest_;
    if (feed == std::string_view::npos) {
      rest_ = {};
    } else {
      line = without_line_end(rest_.substr(0, feed));
      rest_.remove_prefix(feed + 1);
    }
    return LogLine{line, ++count_};
  }

  /// How many lines were handed on so far.
  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }

 private:
  std::string_view rest_;
  std::uint64_t count_ = 0;
};

/// Whether each line must be checked as UTF-8 (bytes straight from a file) or
/// the whole text was checked already.
enum class LineUtf8 : bool { Check, AlreadyValid };

/// What a walk over a log's lines found wrong. It is kept instead of
/// stopping, because which failure is reported is decided only once the whole
/// log (and the asset) has been read: the first invalid entry, and whether any
/// line was not UTF-8, which outranks it.
struct LogLineFaults {
  bool invalid_utf8 = false;
  std::optional<JsonError> invalid_entry;  // the first line that is not one JSON text
  std::uint64_t invalid_entry_line = 0;    // its number

  [[nodiscard]] bool any() const noexcept { return invalid_utf8 || invalid_entry.has_value(); }
};

/// Reads one line as an entry with the caller's reused reader: the entry, or
/// null for a blank line and for a line after a fault. A line that is not
/// UTF-8 or not one JSON text is noted in `faults`. After an invalid entry no
/// further line is read, but lines are still checked for UTF-8; after invalid
/// UTF-8 nothing more is looked at.
[[nodiscard]] const JsonValue* read_entry_line(JsonReader& reader, const LogLine& line, LineUtf8 utf8,
                                               LogLineFaults& faults);

/// Reads every entry of a whole log text with the caller's reader and hands
/// each value to `on_entry` (it lives until the next line is read), as
/// read_entry_line takes them; what was wrong goes to `faults`.
template <std::invocable<const JsonValue&> OnEntry>
void read_log_entries(JsonReader& reader, std::string_view text, LineUtf8 utf8, LogLineFaults& faults,
                      OnEntry&& on_entry) {
  LogLines lines(text);
  while (std::optional<LogLine> line = lines.next()) {
    if (const JsonValue* entry = read_entry_line(reader, *line, utf8, faults)) on_entry(*entry);
  }
}

}  // namespace talvane::detail
