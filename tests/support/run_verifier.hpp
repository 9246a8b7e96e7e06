// Running the built talvane-verify as a child process, as a user would.
//
// The child's standard output and standard error are captured separately (or
// closed, put on /dev/full, or made a pipe whose reader is gone), its working
// directory is a fixture directory, and its environment is the test's own
// without TALVANE_BACKTRACE unless a test sets it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fixture_directory.hpp"

namespace talvane::testing {

/// What the child's standard output or standard error is connected to.
enum class Stream {
  Captured,    ///< a pipe read to the end by the test
  Closed,      ///< no descriptor at all
  DevFull,     ///< /dev/full: every write fails with ENOSPC
  ReaderGone,  ///< a pipe whose read end is closed before the child starts
};

struct RunOptions {
  std::vector<std::string> arguments;  ///< after the program name
  std::filesystem::path directory;     ///< working directory; the test's own when empty
  Stream stdout_to = Stream::Captured;
  Stream stderr_to = Stream::Captured;
  std::vector<std::pair<std::string, std::string>> environment;  ///< added variables
  std::uint64_t address_space_limit = 0;  ///< the child's RLIMIT_AS in bytes; none when 0
  std::function<void(int pid)> on_start;  ///< called with the child's pid as soon as it is started
};

struct RunResult {
  std::string out;   ///< captured standard output
  std::string err;   ///< captured standard error
  int status = -1;   ///< exit status, or -1 when ended by a signal
  int signal = 0;    ///< the signal that ended it, if any
  int pid = 0;       ///< the child's process id (also its main thread's id)
};

/// Runs the verifier with `options` and waits for it to end.
[[nodiscard]] RunResult run_verifier(const RunOptions& options);

/// Runs the verifier in `directory` with `arguments`, both streams captured.
[[nodiscard]] RunResult run_verifier(std::vector<std::string> arguments,
                                     const std::filesystem::path& directory = {});

}  // namespace talvane::testing
