#include "record/talvane_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace talvane::testing {
namespace {

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return ends;
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts `program` with its three standard streams on new pipes.
int spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
          int& input, int& output, int& errors) {
  std::array<int, 2> in = make_pipe();
  std::array<int, 2> out = make_pipe();
  std::array<int, 2> err = make_pipe();
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) _exit(127);
    if (::dup2(in[0], 0) != 0 || ::dup2(out[1], 1) != 1 || ::dup2(err[1], 2) != 2) _exit(127);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input = in[1];
  output = out[0];
  errors = err[0];
  ::fcntl(input, F_SETFL, O_NONBLOCK);
  return child;
}

ProcessOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, std::string_view input) {
  int in = -1, out = -1, err = -1;
  const int pid = spawn(program, arguments, directory, in, out, err);
  ProcessOutcome outcome;
  if (input.empty()) close_if_open(in);
  std::array<char, 65536> buffer{};
  while (in >= 0 || out >= 0 || err >= 0) {
    std::array<pollfd, 3> watched{{{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), 60'000) <= 0 && errno != EINTR) {
      throw std::runtime_error("the child neither read nor wrote for a minute");
    }
    if (in >= 0 && watched[0].revents != 0) {
      const ssize_t wrote = ::write(in, input.data(), input.size());
      if (wrote > 0) input.remove_prefix(static_cast<std::size_t>(wrote));
      if (input.empty() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) close_if_open(in);
    }
    for (int i = 1; i < 3; ++i) {
      int& fd = i == 1 ? out : err;
      if (fd < 0 || watched[static_cast<std::size_t>(i)].revents == 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        (i == 1 ? outcome.out : outcome.err).append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_if_open(fd);
      }
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
  return outcome;
}

}  // namespace

ProcessOutcome run_talvane(const std::vector<std::string>& arguments, const std::string& directory,
                           std::string_view input) {
  std::signal(SIGPIPE, SIG_IGN);
  return run(TALVANE_BINARY, arguments, directory, input);
}

ProcessOutcome run_talvane_with_file_limit(const std::vector<std::string>& arguments, const std::string& directory,
                                           std::string_view input, int blocks) {
  std::signal(SIGPIPE, SIG_IGN);
  // The shell ignores SIGXFSZ (so does the program it becomes) and sets the limit.
  std::vector<std::string> shell = {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + R"(; exec "$0" "$@")",
                                    TALVANE_BINARY};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return run("/bin/sh", shell, directory, input);
}

ProcessOutcome run_talvane_verify(const std::string& manifest, const std::string& log, const std::string& asset,
                                  const std::string& directory) {
  return run(TALVANE_VERIFY_BINARY, {"--manifest", manifest, "--log", log, "--asset", asset}, directory, {});
}

TalvaneChild::TalvaneChild(const std::vector<std::string>& arguments, const std::string& directory) {
  std::signal(SIGPIPE, SIG_IGN);
  pid_ = spawn(TALVANE_BINARY, arguments, directory, input_, output_, errors_);
  ::fcntl(output_, F_SETFL, O_NONBLOCK);
  ::fcntl(errors_, F_SETFL, O_NONBLOCK);
}

TalvaneChild::~TalvaneChild() {
  if (pid_ > 0) end_with(SIGKILL);
  close_if_open(input_);
  close_if_open(output_);
  close_if_open(errors_);
}

std::size_t TalvaneChild::offer(std::string_view input) {
  if (input_ < 0) return 0;
  const ssize_t wrote = ::write(input_, input.data(), input.size());
  return wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
}

void TalvaneChild::drain(int milliseconds) {
  std::array<char, 65536> buffer{};
  std::array<pollfd, 2> watched{{{output_, POLLIN, 0}, {errors_, POLLIN, 0}}};
  if (::poll(watched.data(), watched.size(), milliseconds) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? output_ : errors_;
    if (fd < 0 || watched[static_cast<std::size_t>(i)].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      close_if_open(fd);
    }
  }
}

void TalvaneChild::collect(int milliseconds) { drain(milliseconds); }

void TalvaneChild::close_input() { close_if_open(input_); }

void TalvaneChild::close_output() { close_if_open(output_); }

void TalvaneChild::end_with(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
  // Its input stays open until it has ended: the signal alone ends it.
  while (output_ >= 0 || errors_ >= 0) drain(60'000);
  wait();
}

void TalvaneChild::wait() {
  close_if_open(input_);
  while (output_ >= 0 || errors_ >= 0) drain(60'000);
  if (pid_ <= 0) return;
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(wait_status)) status_ = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) signal_ = WTERMSIG(wait_status);
}

}  // namespace talvane::testing
