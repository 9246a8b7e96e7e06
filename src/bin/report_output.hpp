// Writing the report and the usage line to the standard streams.
//
// Standard output carries only the report and is handed to the system one
// line at a time, so a reader watching it sees the verification progress and
// a fatal stop never loses a line already decided. Nothing is buffered in the
// process: every call is one write() (continued after a partial write), and a
// write that fails ends the run with the fatal stop "failed printing to ...".
#pragma once

#include <optional>
#include <string_view>

#include "talvane/io_failure.hpp"

namespace talvane::cli {

/// Makes the standard streams safe to use: a descriptor 0, 1 or 2 the process
/// was started without is opened on /dev/null (so its output is swallowed and
/// no input file can take its number), and SIGPIPE is ignored so that a
/// closed pipe shows up as a failed write.
void prepare_standard_streams() noexcept;

/// Writes all of `bytes` to `fd`, continuing partial writes and retrying
/// interrupted ones; the failure of the write that could not be done, if any.
[[nodiscard]] std::optional<IoFailure> write_all(int fd, std::string_view bytes);

/// Writes report text to standard output, or stops with "failed printing to stdout".
void print_stdout(std::string_view text);

/// Writes text to standard error, or stops with "failed printing to stderr".
void print_stderr(std::string_view text);

}  // namespace talvane::cli
