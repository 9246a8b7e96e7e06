// Whole numbers on the command line, as a person writes them.
//
// A count of seconds or of bytes is written in decimal digits: no sign (a
// negative number would wrap to a huge one), no base prefix, no blanks, no
// suffix, and never larger than 64 bits hold. One rule for every such option.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::cli {

/// The value of `text` when it is decimal digits only, not empty, within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> decimal_number(std::string_view text);

/// A CLI11 check that an option's value is such a number; `what` names its
/// unit in the message ("whole seconds", "bytes"), `type_name` the value.
[[nodiscard]] CLI::Validator decimal_number_check(std::string what, std::string type_name);

}  // namespace talvane::cli
