// Running the built `talvane` program as a child process that a test talks to:
// writing its standard input while it runs, reading its output line by line,
// interrupting it with SIGINT, and collecting what is left when it ends.
// Standard output and standard error may be pipes or a pseudo-terminal, so
// that what the program does only for a person at a terminal can be seen.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::testing {

struct TalvaneRun {
  std::string out;
  std::string err;
  int status = -1;  ///< exit status, or -1 when ended by a signal
  int signal = 0;
};

struct TalvaneOptions {
  std::filesystem::path directory;  ///< working directory; the test's own when empty
  bool terminal_stdout = false;     ///< standard output on a pseudo-terminal instead of a pipe
  bool terminal_stderr = false;     ///< standard error on a pseudo-terminal instead of a pipe
  std::vector<std::pair<std::string, std::string>> environment;  ///< added variables
  std::vector<std::string> unset;                                ///< variables removed from the test's environment
};

/// Options that only set the working directory.
[[nodiscard]] inline TalvaneOptions in_directory(const std::filesystem::path& directory) {
  TalvaneOptions options;
  options.directory = directory;
  return options;
}

class TalvaneProcess {
 public:
  TalvaneProcess(const std::vector<std::string>& arguments, const TalvaneOptions& options = {});
  TalvaneProcess(const TalvaneProcess&) = delete;
  TalvaneProcess& operator=(const TalvaneProcess&) = delete;
  ~TalvaneProcess();

  /// Writes to the child's standard input (keep it below a pipe's capacity).
  void write_input(std::string_view text);
  /// Ends the child's standard input.
  void close_input();
  /// The next line of standard output with its line feed; empty at its end.
  [[nodiscard]] std::string read_output_line();
  /// Sends SIGINT, as Ctrl-C at a terminal would.
  void interrupt();
  /// Closes standard input, reads both outputs to their end and waits for the child.
  [[nodiscard]] TalvaneRun finish();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_output_;  // read from standard output, not yet handed out
};

/// Runs `talvane` with `arguments` and `input` on its standard input, to its end.
[[nodiscard]] TalvaneRun run_talvane(const std::vector<std::string>& arguments, std::string_view input = {},
                                     const TalvaneOptions& options = {});

}  // namespace talvane::testing
