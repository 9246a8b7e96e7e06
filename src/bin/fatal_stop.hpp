// The fatal stop: how a run ends on a failure it cannot get past.
//
// The message goes to standard error at once, in a fixed form: an empty line,
// a header naming the thread and the place in the source that asked for the
// stop, the step's context message with the failure's description, and a note
// on how to see a backtrace. The process then ends with status 101. Report
// lines already written to standard output stay as they are.
//
// Example:
//   if (!manifest) talvane::cli::fatal_stop("Failed to read manifest", detail);
//   // thread 'main' (4242) stopped at src/bin/verify/main.cpp:57:9:
//   // Failed to read manifest: Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   // note: run with TALVANE_BACKTRACE=1 in the environment to display a backtrace
#pragma once

#include <source_location>
#include <string_view>

namespace talvane::cli {

/// The exit status of every fatal stop.
inline constexpr int kFatalStopStatus = 101;

/// The last line of a fatal stop (and of an allocation failure), without its line feed.
inline constexpr std::string_view kBacktraceNote =
    "note: run with TALVANE_BACKTRACE=1 in the environment to display a backtrace";

/// Writes "<context>: <detail>" as a fatal stop at `place` (the caller, by default) and exits 101.
[[noreturn]] void fatal_stop(std::string_view context, std::string_view detail,
                             std::source_location place = std::source_location::current());

}  // namespace talvane::cli
