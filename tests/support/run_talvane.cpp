/*
 * Both functions hand the caller's arguments and options unchanged to the child-process helpers,
 * with TALVANE_BINARY as the program to start.
 */
#include "support/run_talvane.hpp"

namespace talvane::testing {

ChildProcess start_talvane(const std::vector<std::string>& arguments, const ChildOptions& options) {
  return ChildProcess(TALVANE_BINARY, arguments, options);
}

RunResult run_talvane(const std::vector<std::string>& arguments, const ChildOptions& options, std::string_view input) {
  return run_child(TALVANE_BINARY, arguments, options, input);
}

}  // namespace talvane::testing
