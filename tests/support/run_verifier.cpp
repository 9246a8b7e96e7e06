// Running the verifier as a child process: fork, wire its streams, exec, collect.

#include "support/run_verifier.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace talvane::testing {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

[[nodiscard]] Pipe make_pipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {ends[0], ends[1]};
}

void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Sets up one standard descriptor of the child; returns false when it cannot.
[[nodiscard]] bool connect_stream(int target, Stream how, const Pipe& pipe) {
  switch (how) {
    case Stream::Captured:
    case Stream::ReaderGone:
      return dup2(pipe.write_end, target) == target;
    case Stream::Closed:
      return close(target) == 0 || errno == EBADF;
    case Stream::DevFull: {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0) return false;
      if (full == target) return true;
      const bool moved = dup2(full, target) == target;
      close(full);
      return moved;
    }
  }
  return false;
}

[[nodiscard]] std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (text.starts_with("TALVANE_BACKTRACE=")) continue;
    variables.emplace_back(text);
  }
  for (const auto& [name, value] : options.environment) variables.push_back(name + '=' + value);
  return variables;
}

void drain(int& stdout_fd, int& stderr_fd, RunResult& result) {
  std::array<char, 4096> buffer{};
  while (stdout_fd >= 0 || stderr_fd >= 0) {
    std::array<pollfd, 2> watched{{{stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}}};
    const int ready = poll(watched.data(), watched.size(), 60'000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the verifier neither wrote nor ended for a minute");
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      int& fd = i == 0 ? stdout_fd : stderr_fd;
      std::string& sink = i == 0 ? result.out : result.err;
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_if_open(fd);
      }
    }
  }
}

}  // namespace

RunResult run_verifier(const RunOptions& options) {
  std::vector<std::string> argument_texts{TALVANE_VERIFY_BINARY};
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts = child_environment(options);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // A pipe whose reader is gone: every write to it fails with EPIPE.
  if (options.stdout_to == Stream::ReaderGone) close_if_open(out.read_end);
  if (options.stderr_to == Stream::ReaderGone) close_if_open(err.read_end);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The verifier must ignore SIGPIPE itself; it does not inherit that from us.
    std::signal(SIGPIPE, SIG_DFL);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
    if (!connect_stream(STDOUT_FILENO, options.stdout_to, out)) _exit(127);
    if (!connect_stream(STDERR_FILENO, options.stderr_to, err)) _exit(127);
    close(STDIN_FILENO);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close_if_open(out.write_end);
  close_if_open(err.write_end);
  if (options.on_start) options.on_start(child);
  RunResult result;
  result.pid = child;
  drain(out.read_end, err.read_end, result);

  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

RunResult run_verifier(std::vector<std::string> arguments, const std::filesystem::path& directory) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory;
  return run_verifier(options);
}

}  // namespace talvane::testing
