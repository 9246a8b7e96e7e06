// Running the built `talvane` program as a user would: to its end with
// run_talvane, or started with start_talvane for a test that talks to it while
// it runs (feeding its input, reading its output line by line, signalling it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"

namespace talvane::testing {

/// Starts `talvane` with `arguments`.
[[nodiscard]] ChildProcess start_talvane(const std::vector<std::string>& arguments, const ChildOptions& options = {});

/// Runs `talvane` with `arguments` and `input` on its standard input, to its end.
[[nodiscard]] RunResult run_talvane(const std::vector<std::string>& arguments, const ChildOptions& options = {},
                                    std::string_view input = {});

}  // namespace talvane::testing
