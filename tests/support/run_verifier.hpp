// Running the built talvane-verify as a child process, as a user would.
//
// The child's standard output and standard error are captured separately (or
// closed, put on /dev/full, or made a pipe whose reader is gone), it has no
// standard input, its working directory is a fixture directory, and its
// environment is the test's own without TALVANE_BACKTRACE unless a test sets it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_directory.hpp"

namespace talvane::testing {

struct RunOptions {
  std::vector<std::string> arguments;  ///< after the program name
  std::filesystem::path directory;     ///< working directory; the test's own when empty
  Stream stdout_to = Stream::Captured;
  Stream stderr_to = Stream::Captured;
  std::vector<std::pair<std::string, std::string>> environment;  ///< added variables
  std::uint64_t address_space_limit = 0;  ///< the child's RLIMIT_AS in bytes; none when 0
  std::function<void(int pid)> on_start;  ///< called with the child's pid as soon as it is started
};

/// Runs the verifier with `options` and waits for it to end.
[[nodiscard]] RunResult run_verifier(const RunOptions& options);

/// Runs the verifier in `directory` with `arguments`, both streams captured.
[[nodiscard]] RunResult run_verifier(std::vector<std::string> arguments,
                                     const std::filesystem::path& directory = {});

}  // namespace talvane::testing
