// The fatal stop's message and the end of the process.

#include "bin/fatal_stop.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "bin/report_output.hpp"

namespace talvane::cli {
namespace {

[[nodiscard]] bool backtrace_requested() noexcept {
  const char* setting = std::getenv("TALVANE_BACKTRACE");
  return setting != nullptr && std::string_view(setting) != "0";
}

void write_backtrace() {
  std::array<void*, 128> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
}

}  // namespace

void fatal_stop(std::string_view context, std::string_view detail, std::source_location place) {
  // The leading line feed starts the header on a line of its own even when
  // the terminal was left in the middle of one.
  std::string message = "\nthread 'main' (";
  message += std::to_string(gettid());
  message += ") stopped at ";
  message += place.file_name();
  message += ':';
  message += std::to_string(place.line());
  message += ':';
  message += std::to_string(place.column());
  message += ":\n";
  message += context;
  message += ": ";
  message += detail;
  message += '\n';
  const bool with_backtrace = backtrace_requested();
  if (with_backtrace) {
    message += "stack backtrace:\n";
  } else {
    message += kBacktraceNote;
    message += '\n';
  }
  // Standard error may itself be what failed; there is nowhere left to say
  // so, and the status already tells the run ended in a fatal stop.
  (void)write_all(STDERR_FILENO, message);
  if (with_backtrace) write_backtrace();
  std::exit(kFatalStopStatus);
}

}  // namespace talvane::cli
