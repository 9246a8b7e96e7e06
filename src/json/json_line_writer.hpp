// A small writer for one line of JSON output (JSON Lines).
//
// The writer places commas and colons itself; callers say what comes next.
// Every text is written as a JSON string whatever its bytes: quotes,
// backslashes and control characters are escaped as JSON requires, and bytes
// that are not well-formed UTF-8 (possible in paths, which are bytes on this
// system) are each written as U+FFFD, the same repair the human-readable
// output makes. The line is therefore always valid UTF-8 JSON; a path that
// held such bytes can still be found by its batch line.
//
// Example:
//   JsonLineWriter json;
//   json.begin_object();
//   json.boolean_member("passed", true);
//   json.end_object();
//   json.text();  // {"passed":true}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvane::detail {

class JsonLineWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The next member's name; its value follows.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();
  /// A value that is already JSON text (a canonical text from the library).
  void raw(std::string_view json);

  /// A member and its value at once: key(name) then the value.
  void text_member(std::string_view name, std::string_view text);
  void number_member(std::string_view name, std::uint64_t value);
  void boolean_member(std::string_view name, bool value);

  /// What has been written so far.
  [[nodiscard]] std::string& text() noexcept { return out_; }

 private:
  void before_value();

  std::string out_;
  bool needs_comma_ = false;
};

/// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string_view text, std::string& out);

}  // namespace talvane::detail
