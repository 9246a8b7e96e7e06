// Reading the members of evidence, and splitting an action log into entries.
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

#include <cstdint>
#include <string_view>
#include <vector>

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

// ---- Rules for reading files ---------------------------------------------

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

// ---- The action log -------------------------------------------------------

/// Parses every non-blank line of an action-log text (valid UTF-8) into an entry, in order, or gives the error of the
/// first line that is not one JSON text (its line is always 1 and its column
/// counts bytes of that line alone).
[[nodiscard]] Result<std::vector<JsonDocument>, JsonError> split_action_log(std::string_view text);

}  // namespace talvane
