/*
 * Formats the system clock as UTC text, dropping fractions of a second.
 */
#include "store/utc_now.hpp"

#include <array>
#include <ctime>

namespace talvane::store {

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // A four-digit year gives 20 characters plus the terminator.
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text.data(), length);
}

}  // namespace talvane::store
