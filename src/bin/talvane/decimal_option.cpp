/*
 * Turns an option's text into a 64-bit unsigned number, or refuses it. The CLI11 validator built
 * here runs the same parser, so a value that passes the check also converts later.
 */
#include "bin/talvane/decimal_option.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "talvane/display_text.hpp"

namespace talvane::cli {

std::optional<std::uint64_t> decimal_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551615 is accepted, 18446744073709551616 gives
  // an error and so no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

CLI::Validator decimal_number_check(std::string what, std::string type_name) {
  // CLI11 takes an empty string as acceptance and other text as the error message.
  return CLI::Validator(
      [what = std::move(what)](const std::string& text) {
        return decimal_number(text) ? std::string()
                                    : "must be " + what + " written in decimal digits, from 0 to " +
                                          std::to_string(UINT64_MAX) + ", not " + display_text(text);
      },
      std::move(type_name));
}

}  // namespace talvane::cli
