// What the review service's load clients read from their command lines: a
// count, and the service's address as HOST:PORT.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace talvane::bench {

/// A decimal count of at most nine digits, or nothing.
[[nodiscard]] inline std::optional<std::size_t> parse_count(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return std::nullopt;
  return std::stoul(text);
}

/// Reads "HOST:PORT" into `host` and `port`; false when it is not one.
[[nodiscard]] inline bool parse_address(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  const std::optional<std::size_t> number =
      colon == std::string::npos ? std::nullopt : parse_count(text.substr(colon + 1));
  if (!number || *number == 0 || *number > 65535) return false;
  host = text.substr(0, colon);
  port = static_cast<int>(*number);
  return true;
}

}  // namespace talvane::bench
