#include <string>

#include "talvane/json.hpp"

namespace talvane {

std::string error_description(const JsonError& error) {
  // The message is shown as a quoted literal, so its backslashes and quotes
  // are escaped: the control-character message shows its \u0000 as \\u0000.
  std::string description = "Error(\"";
  description.reserve(description.size() + error.message.size() + 40);
  for (char c : error.message) {
    if (c == '\\' || c == '"') description.push_back('\\');
    description.push_back(c);
  }
  description += "\", line: ";
  description += std::to_string(error.line);
  description += ", column: ";
  description += std::to_string(error.column);
  description += ')';
  return description;
}

}  // namespace talvane
