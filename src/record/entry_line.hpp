// Building entry lines from actions, reusing storage from one entry to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/json.hpp"
#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// Makes entry lines one after another; the recorder keeps one for its whole run.
class EntryLineBuilder {
 public:
  /// The line for `action` following `previous_link`, as make_entry_line describes.
  /// `now` is asked for only when the action has no timestamp of its own.
  template <class Now>
  [[nodiscard]] Result<EntryLine, RecordError> build(std::string_view previous_link, const JsonValue& action,
                                                     std::uint64_t index, Now&& now) {
    if (std::optional<RecordError> refused = check_action(action)) return std::move(*refused);
    const std::string timestamp = action.find("timestamp") == nullptr ? std::string(now()) : std::string();
    return finish(previous_link, action, index, timestamp);
  }

 private:
  [[nodiscard]] static std::optional<RecordError> check_action(const JsonValue& action);
  [[nodiscard]] Result<EntryLine, RecordError> finish(std::string_view previous_link, const JsonValue& action,
                                                      std::uint64_t index, std::string_view timestamp);

  JsonReader reader_;  // reads each written text back
};

}  // namespace talvane::detail
