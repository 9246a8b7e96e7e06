// Building entry lines from actions, reusing storage from one entry to the next.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "talvane/json.hpp"
#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// Makes entry lines one after another; the recorder keeps one for its whole run.
/// The lines still need EntryLineChecker before they are written.
class EntryLineBuilder {
 public:
  /// Appends the line for `action` following `previous_link` to `out`, as
  /// make_entry_line describes, and gives its id and link; `out` is left as it
  /// was when the action is refused. `now` is asked for only when the action
  /// has no timestamp of its own.
  template <std::invocable Now>
    requires std::constructible_from<std::string, std::invoke_result_t<Now&>>
  [[nodiscard]] Result<RecordedEntry, RecordError> build(std::string_view previous_link, const JsonValue& action,
                                                         std::uint64_t index, Now&& now, std::string& out) {
    if (std::optional<RecordError> refused = check_action(action)) return std::move(*refused);
    const std::string timestamp = action.find("timestamp") == nullptr ? std::string(now()) : std::string();
    return finish(previous_link, action, index, timestamp, out);
  }

  /// Why `action` cannot become an entry (build refuses it for the same reason), or nothing.
  [[nodiscard]] static std::optional<RecordError> check_action(const JsonValue& action);

 private:
  [[nodiscard]] Result<RecordedEntry, RecordError> finish(std::string_view previous_link, const JsonValue& action,
                                                          std::uint64_t index, std::string_view timestamp,
                                                          std::string& out);

  JsonReader reader_;  // reads each written text back
};

/// Reads finished entry lines back before they are written.
class EntryLineChecker {
 public:
  /// True when `line` (with or without its line feed) reads back to an entry
  /// whose `hash` is `link` and whose chain link following `previous_link` is `link`.
  [[nodiscard]] bool carries_its_link(std::string_view previous_link, std::string_view line, std::string_view link);

 private:
  JsonReader reader_;
};

/// The error for an entry line that does not carry its own link.
[[nodiscard]] RecordError not_carrying_its_link(std::string_view id);

}  // namespace talvane::detail
