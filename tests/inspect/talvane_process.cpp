// The child is started with fork and exec; its outputs are pipes, or the
// controlling sides of pseudo-terminals in raw mode (so that line feeds arrive
// unchanged), read by the test.

#include "inspect/talvane_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

// Starts the program with its three standard streams joined to the test, then passes text both
// ways until it ends. The constructor keeps the test's ends in input_, output_ and errors_, where
// -1 means closed. Output read beyond the requested line waits in pending_output_, which finish()
// takes over before it drains both streams and reaps the child. finish() then sets pid_ to -1,
// which tells the destructor that there is nothing left to kill.
extern char** environ;

namespace talvane::testing {
namespace {

struct Channel {
  int parent = -1;  // the test's end
  int child = -1;   // the child's descriptor before dup2
};

[[nodiscard]] Channel make_pipe(bool child_reads) {
  std::array<int, 2> ends{};
  // pipe2 gives the read end first. O_CLOEXEC makes the original descriptors vanish at execve,
  // while the dup2 copies stay open; otherwise the child would hold a write end of its own input
  // and never see it end.
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return child_reads ? Channel{ends[1], ends[0]} : Channel{ends[0], ends[1]};
}

[[nodiscard]] Channel make_terminal() {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  termios mode{};
  tcgetattr(terminal, &mode);
  // Raw mode is set before the fork, so even the child's first line feed arrives as "\n" and not
  // "\r\n".
  cfmakeraw(&mode);
  tcsetattr(terminal, TCSANOW, &mode);
  return {controller, terminal};
}

// Storing -1 makes a second call harmless and lets poll skip the entry.
void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there from `fd` into `sink`; false at its end (a terminal whose
// other side is gone reports EIO instead of an end).
[[nodiscard]] bool read_some(int fd, std::string& sink) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

[[nodiscard]] std::vector<std::string> child_environment(const TalvaneOptions& options) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    bool removed = false;
    // The '=' makes the whole name match: unsetting "LANG" drops "LANG=C" but keeps "LANGUAGE=en".
    for (const std::string& name : options.unset) removed = removed || text.starts_with(name + '=');
    if (!removed) variables.push_back(text);
  }
  for (const auto& [name, value] : options.environment) variables.push_back(name + '=' + value);
  return variables;
}

}  // namespace

TalvaneProcess::TalvaneProcess(const std::vector<std::string>& arguments, const TalvaneOptions& options) {
  std::vector<std::string> argument_texts{TALVANE_PROGRAM};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv and envp point into these strings, so each vector is complete before its pointers are
  // taken and lives until execve.
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts = child_environment(options);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  Channel in = make_pipe(true);
  Channel out = options.terminal_stdout ? make_terminal() : make_pipe(false);
  Channel err = options.terminal_stderr ? make_terminal() : make_pipe(false);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // An ignored signal stays ignored across execve, so both are reset lest the child inherit the
    // test's setting.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
    if (dup2(in.child, STDIN_FILENO) < 0 || dup2(out.child, STDOUT_FILENO) < 0 || dup2(err.child, STDERR_FILENO) < 0) {
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test; the failure shows as status 127.
    _exit(127);
  }
  // While the test held a write end of an output pipe, reading it would never reach an end.
  close(in.child);
  close(out.child);
  close(err.child);
  input_ = in.parent;
  output_ = out.parent;
  errors_ = err.parent;
}

TalvaneProcess::~TalvaneProcess() {
  if (pid_ <= 0) return;
  // A test that stopped early: end the child rather than leave it behind.
  kill(pid_, SIGKILL);
  // finish() can throw, and an exception leaving a destructor would end the whole test program.
  try {
    (void)finish();
  } catch (const std::exception&) {
  }
}

void TalvaneProcess::write_input(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(input_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot write the child's input");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TalvaneProcess::close_input() { close_if_open(input_); }

std::string TalvaneProcess::read_output_line() {
  // Buffered text is searched before polling. If one read brings "a\nb", this call returns "a\n"
  // and "b" waits for the next call or for finish().
  std::size_t feed = pending_output_.find('\n');
  while (feed == std::string::npos && output_ >= 0) {
    pollfd watched{output_, POLLIN, 0};
    if (poll(&watched, 1, 60'000) <= 0) throw std::runtime_error("talvane wrote no line for a minute");
    if (!read_some(output_, pending_output_)) close_if_open(output_);
    feed = pending_output_.find('\n');
  }
  // At the end of output, an unfinished last line is returned without a line feed.
  const std::size_t end = feed == std::string::npos ? pending_output_.size() : feed + 1;
  std::string line = pending_output_.substr(0, end);
  pending_output_.erase(0, end);
  return line;
}

// Call this before finish(): afterwards pid_ is -1, which kill takes as every process the caller
// may signal.
void TalvaneProcess::interrupt() { kill(pid_, SIGINT); }

TalvaneRun TalvaneProcess::finish() {
  // A child that reads its input to the end would otherwise never exit.
  close_input();
  TalvaneRun run;
  run.out = std::move(pending_output_);
  while (output_ >= 0 || errors_ >= 0) {
    // Both outputs are watched together, so a child blocked on one full pipe is still drained. A
    // closed one is -1, which poll ignores, leaving its revents 0.
    std::array<pollfd, 2> watched{{{output_, POLLIN, 0}, {errors_, POLLIN, 0}}};
    const int ready = poll(watched.data(), watched.size(), 60'000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("talvane neither wrote nor ended for a minute");
    // Any event leads to a read, because a hangup can arrive without POLLIN and only the read
    // reveals the end.
    if (watched[0].revents != 0 && !read_some(output_, run.out)) close_if_open(output_);
    if (watched[1].revents != 0 && !read_some(errors_, run.err)) close_if_open(errors_);
  }
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  pid_ = -1;
  // Only one of these applies; the other field keeps its default, -1 for status or 0 for signal.
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

TalvaneRun run_talvane(const std::vector<std::string>& arguments, std::string_view input,
                       const TalvaneOptions& options) {
  TalvaneProcess process(arguments, options);
  // All input is written before any output is read, so it must fit the limit given for
  // write_input.
  process.write_input(input);
  return process.finish();
}

}  // namespace talvane::testing
