// The child is started with fork and exec. Its captured outputs are pipes, or
// the controlling sides of pseudo-terminals in raw mode (so that line feeds
// arrive unchanged); its standard input is a pipe the test writes without
// blocking, so that a test can feed a child that stops reading.

#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace talvane::testing {
namespace {

struct Channel {
  int parent = -1;  // the test's end; -1 when the test does not read it
  int child = -1;   // the child's descriptor before dup2; -1 when it has none
};

void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

[[nodiscard]] Channel make_pipe(bool child_reads) {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return child_reads ? Channel{ends[1], ends[0]} : Channel{ends[0], ends[1]};
}

[[nodiscard]] Channel make_terminal() {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  termios mode{};
  tcgetattr(terminal, &mode);
  cfmakeraw(&mode);
  tcsetattr(terminal, TCSANOW, &mode);
  return {controller, terminal};
}

// The test's end and the child's end of one output stream.
[[nodiscard]] Channel make_output(Stream how) {
  switch (how) {
    case Stream::Captured:
      return make_pipe(false);
    case Stream::Terminal:
      return make_terminal();
    case Stream::ReaderGone: {
      // Every write to a pipe whose reader is gone fails with EPIPE.
      Channel channel = make_pipe(false);
      close_if_open(channel.parent);
      return channel;
    }
    case Stream::Closed:
    case Stream::DevFull:
      return {};
  }
  return {};
}

// Sets up one standard descriptor in the child; false when it cannot.
[[nodiscard]] bool connect_output(int target, Stream how, const Channel& channel) {
  switch (how) {
    case Stream::Captured:
    case Stream::Terminal:
    case Stream::ReaderGone:
      return dup2(channel.child, target) == target;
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

[[nodiscard]] std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    bool removed = false;
    for (const std::string& name : options.unset) removed = removed || text.starts_with(name + '=');
    if (!removed) variables.push_back(text);
  }
  for (const auto& [name, value] : options.environment) variables.push_back(name + '=' + value);
  return variables;
}

[[nodiscard]] std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what is there from `fd` into `sink`, closing `fd` at its end (a
// terminal whose other side is gone reports EIO instead of an end).
void read_some(int& fd, std::string& sink) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(got));
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    close_if_open(fd);
    return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
  // A child that ends before reading all of its input must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argument_texts{program.string()};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<std::string> environment_texts = child_environment(options);
  std::vector<char*> envp = pointers_to(environment_texts);

  Channel in = options.no_input ? Channel{} : make_pipe(true);
  Channel out = make_output(options.stdout_to);
  Channel err = make_output(options.stderr_to);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The programs must set up their own signal handling; they inherit none of the test's.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
    if (options.own_session && setsid() < 0) _exit(127);
    std::signal(SIGALRM, SIG_DFL);
    if (options.time_limit_seconds != 0) alarm(options.time_limit_seconds);  // kept across exec
    if (options.no_input ? (close(STDIN_FILENO) != 0 && errno != EBADF) : dup2(in.child, STDIN_FILENO) < 0) _exit(127);
    if (!connect_output(STDOUT_FILENO, options.stdout_to, out)) _exit(127);
    if (!connect_output(STDERR_FILENO, options.stderr_to, err)) _exit(127);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (options.file_size_limit != 0) {
      std::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close_if_open(in.child);
  close_if_open(out.child);
  close_if_open(err.child);
  input_ = in.parent;
  output_ = out.parent;
  errors_ = err.parent;
  if (input_ >= 0) fcntl(input_, F_SETFL, O_NONBLOCK);
  ended_.pid = pid_;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    try {
      (void)finish();
    } catch (const std::exception&) {
    }
  }
  close_if_open(input_);
  close_if_open(output_);
  close_if_open(errors_);
}

void ChildProcess::write_input(std::string_view text) {
  while (!text.empty()) {
    if (input_ < 0) throw std::runtime_error("the child's input is closed");
    pollfd watched{input_, POLLOUT, 0};
    if (poll(&watched, 1, 60'000) == 0) throw std::runtime_error("the child read no input for a minute");
    const ssize_t written = write(input_, text.data(), text.size());
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) throw std::runtime_error("cannot write the child's input");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::size_t ChildProcess::offer(std::string_view text) {
  if (input_ < 0) return 0;
  const ssize_t written = write(input_, text.data(), text.size());
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void ChildProcess::close_input() { close_if_open(input_); }

std::size_t ChildProcess::input_unread() const {
  int unread = 0;
  if (input_ < 0 || ioctl(input_, FIONREAD, &unread) != 0 || unread < 0) return 0;
  return static_cast<std::size_t>(unread);
}

void ChildProcess::close_output() { close_if_open(output_); }

bool ChildProcess::exchange(int milliseconds, std::string_view* input) {
  const bool feeding = input != nullptr && input_ >= 0;
  std::array<pollfd, 3> watched{{{output_, POLLIN, 0}, {errors_, POLLIN, 0}, {feeding ? input_ : -1, POLLOUT, 0}}};
  const int ready = poll(watched.data(), watched.size(), milliseconds);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  if (watched[0].revents != 0) read_some(output_, out_);
  if (watched[1].revents != 0) read_some(errors_, err_);
  if (feeding && watched[2].revents != 0) {
    const ssize_t written = write(input_, input->data(), input->size());
    if (written > 0) input->remove_prefix(static_cast<std::size_t>(written));
    // A child that stopped reading gets no more: what it did with the rest is the test's question.
    if (input->empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) close_input();
  }
  return true;
}

void ChildProcess::collect(int milliseconds) { (void)exchange(milliseconds, nullptr); }

std::string ChildProcess::read_output_line() {
  std::size_t feed = out_.find('\n');
  while (feed == std::string::npos && output_ >= 0) {
    if (!exchange(60'000, nullptr)) throw std::runtime_error("the child wrote no line for a minute");
    feed = out_.find('\n');
  }
  const std::size_t end = feed == std::string::npos ? out_.size() : feed + 1;
  std::string line = out_.substr(0, end);
  out_.erase(0, end);
  return line;
}

void ChildProcess::send(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void ChildProcess::read_outputs_to_end(std::string_view* input) {
  while (output_ >= 0 || errors_ >= 0 || (input != nullptr && input_ >= 0)) {
    if (!exchange(60'000, input)) throw std::runtime_error("the child neither read, wrote nor ended for a minute");
  }
}

RunResult ChildProcess::finish(std::string_view input) {
  if (input.empty()) close_input();
  read_outputs_to_end(&input);
  return wait_for_end();
}

RunResult ChildProcess::end_with(int signal) {
  send(signal);
  read_outputs_to_end(nullptr);
  return wait_for_end();
}

RunResult ChildProcess::wait_for_end() {
  close_input();
  if (pid_ > 0) {
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    pid_ = -1;
    if (WIFEXITED(wait_status)) ended_.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) ended_.signal = WTERMSIG(wait_status);
  }
  ended_.out = out_;
  ended_.err = err_;
  return ended_;
}

RunResult run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const ChildOptions& options, std::string_view input) {
  ChildProcess child(program, arguments, options);
  return child.finish(input);
}

}  // namespace talvane::testing
