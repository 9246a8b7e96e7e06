// Running a built program of this project as a child process, as a user
// would: its standard input a pipe the test writes (or absent), its standard
// output and standard error captured by pipes or pseudo-terminals, or wired to
// something that fails (closed, /dev/full, a pipe whose reader is gone); its
// working directory, environment and resource limits chosen by the test.
//
// run_child runs a program to its end; a ChildProcess stays open for feeding,
// reading line by line, signalling and closing its streams while it runs.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane::testing {

/// What the child's standard output or standard error is connected to.
enum class Stream {
  Captured,    ///< a pipe read to the end by the test
  Terminal,    ///< a pseudo-terminal in raw mode, read to the end by the test
  Closed,      ///< no descriptor at all
  DevFull,     ///< /dev/full: every write fails with ENOSPC
  ReaderGone,  ///< a pipe whose read end is closed before the child starts
};

struct ChildOptions {
  std::filesystem::path directory;  ///< working directory; the test's own when empty
  Stream stdout_to = Stream::Captured;
  Stream stderr_to = Stream::Captured;
  bool no_input = false;  ///< no standard input descriptor at all, instead of a pipe from the test
  /// Runs the child in a session of its own, so it has no controlling terminal
  /// to ask anything on, as under a service manager.
  bool own_session = false;
  /// Ends the child with SIGALRM after this many seconds, none when 0: a run
  /// that would hang fails its test instead of stalling the suite.
  unsigned time_limit_seconds = 0;
  std::vector<std::pair<std::string, std::string>> environment;  ///< added variables
  std::vector<std::string> unset;                                ///< variables removed from the test's environment
  std::uint64_t address_space_limit = 0;  ///< the child's RLIMIT_AS in bytes; none when 0
  /// The child's RLIMIT_FSIZE in bytes, none when 0; SIGXFSZ is ignored, so a
  /// write beyond it fails with EFBIG, as one on a full disk fails.
  std::uint64_t file_size_limit = 0;
};

/// Options that only set the working directory.
[[nodiscard]] inline ChildOptions in_directory(const std::filesystem::path& directory) {
  ChildOptions options;
  options.directory = directory;
  return options;
}

struct RunResult {
  std::string out;   ///< captured standard output
  std::string err;   ///< captured standard error
  int status = -1;   ///< exit status, or -1 when ended by a signal
  int signal = 0;    ///< the signal that ended it, if any
  int pid = 0;       ///< the child's process id (also its main thread's id)
};

class ChildProcess {
 public:
  /// Starts `program` with `arguments` after its name; throws when it cannot.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const ChildOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills a child that is still running, so a failed test leaves nothing behind.
  ~ChildProcess();

  [[nodiscard]] int pid() const noexcept { return pid_; }

  /// Writes all of `text` to the child's standard input; throws when the child does not take it.
  void write_input(std::string_view text);
  /// Writes as much of `text` as the pipe takes now; gives the bytes written (0 once the child is gone).
  std::size_t offer(std::string_view text);
  /// Ends the child's standard input.
  void close_input();
  /// Bytes written to the child's standard input that it has not read yet.
  [[nodiscard]] std::size_t input_unread() const;
  /// Stops reading the child's standard output: its writes there fail from now on.
  void close_output();

  /// Reads what the child has written so far, waiting at most `milliseconds` for something.
  void collect(int milliseconds);
  /// Whether the child may still write: false once both its standard output and standard error have ended.
  [[nodiscard]] bool outputs_open() const noexcept { return output_ >= 0 || errors_ >= 0; }
  /// The next line of standard output with its line feed, taken out of out(); empty at its end.
  [[nodiscard]] std::string read_output_line();
  /// Standard output read so far and not taken by read_output_line.
  [[nodiscard]] const std::string& out() const noexcept { return out_; }
  /// Standard error read so far.
  [[nodiscard]] const std::string& err() const noexcept { return err_; }

  /// Sends `signal` to the child.
  void send(int signal);
  /// Sends SIGINT, as Ctrl-C at a terminal would.
  void interrupt() { send(SIGINT); }
  /// Writes `input`, closes standard input, reads both outputs to their end and waits for the child.
  RunResult finish(std::string_view input = {});
  /// Sends `signal`, reads both outputs to their end with standard input still
  /// open (the signal alone must end the child), then waits for it.
  RunResult end_with(int signal);

 private:
  // Waits at most `milliseconds` for the child's streams, writes some of `*input`
  // and reads what is there; false when nothing was ready.
  bool exchange(int milliseconds, std::string_view* input);
  void read_outputs_to_end(std::string_view* input);
  RunResult wait_for_end();

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string out_;
  std::string err_;
  RunResult ended_;
};

/// Runs `program` with `arguments`, `input` on its standard input, to its end.
[[nodiscard]] RunResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const ChildOptions& options = {}, std::string_view input = {});

}  // namespace talvane::testing
