// The texts of I/O failures that only the programs and the recorder show.
//
// Callers of the library see a failure's description (talvane/io_failure.hpp);
// these shorter texts are for the programs' own messages.
#pragma once

#include <string>

#include "talvane/io_failure.hpp"

namespace talvane {

/// The kind an operating-system error code is classed as (Uncategorized when unlisted).
[[nodiscard]] IoKind kind_of_os_error(int code) noexcept;

/// The operating system's text for an error code, without trailing white space,
/// independent of the locale (e.g. "No such file or directory").
[[nodiscard]] std::string os_error_text(int code);

/// The short text used when a standard stream cannot be written:
/// "No space left on device (os error 28)", or a fixed text without quotes.
[[nodiscard]] std::string io_failure_plain_text(const IoFailure& failure);

/// The reason shown after a step's own words ("cannot write the page 'p': ..."):
/// the system's text alone for an operating-system error ("Is a directory"),
/// otherwise the short text above.
[[nodiscard]] std::string io_failure_reason(const IoFailure& failure);

}  // namespace talvane
