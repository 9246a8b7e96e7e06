#include "record/program_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_descriptor.hpp"
#include "io/interrupted_call.hpp"
#include "io/read_loop.hpp"
#include "io/write_loop.hpp"
#include "record/record_error.hpp"
#include "record/routine_lines.hpp"

extern char** environ;

namespace talvane::detail {
namespace {

/// posix_spawn's file actions, destroyed when dropped.
class FileActions {
 public:
  FileActions() noexcept { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  [[nodiscard]] bool ok() const noexcept { return ok_; }
  [[nodiscard]] posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// A public key line, the one thing captured here, is far shorter.
constexpr std::size_t kOutputKept = std::size_t{1} << 20;

[[nodiscard]] int wait_for(pid_t child, int& status) noexcept {
  return retry_interrupted([&]() noexcept { return ::waitpid(child, &status, 0); }) < 0 ? errno : 0;
}

}  // namespace

std::string ProgramEnd::described() const {
  if (signal != 0) return "signal " + std::to_string(signal);
  return "exit status " + std::to_string(exit_status);
}

Result<ProgramEnd, RecordError> run_program(const std::vector<std::string>& arguments, ProgramOutput output,
                                            std::span<const std::string_view> routine) {
  const std::string& program = arguments.at(0);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  if (!actions.ok()) return os_error("cannot start " + program, ENOMEM);
  FileDescriptor read_end;
  FileDescriptor write_end;
  int stdout_from = STDERR_FILENO;
  if (output != ProgramOutput::ToStandardError) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_error("cannot start " + program, errno);
    read_end = FileDescriptor(ends[0]);
    write_end = FileDescriptor(ends[1]);
    stdout_from = write_end.get();
  }
  // dup2 in the child clears close-on-exec on its standard output (and error) only.
  if (const int code = ::posix_spawn_file_actions_adddup2(actions.get(), stdout_from, STDOUT_FILENO)) {
    return os_error("cannot start " + program, code);
  }
  if (output == ProgramOutput::RoutineHeld) {
    if (const int code = ::posix_spawn_file_actions_adddup2(actions.get(), stdout_from, STDERR_FILENO)) {
      return os_error("cannot start " + program, code);
    }
  }
  pid_t child = 0;
  if (const int code = ::posix_spawnp(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ)) {
    if (code == ENOENT) return RecordError{RecordErrorKind::Missing, program + " was not found on PATH"};
    return os_error("cannot start " + program, code);
  }
  // Only the child holds the write end now, so the output ends when it does.
  write_end = FileDescriptor();

  ProgramEnd end;
  int read_failure = 0;
  char buffer[4096];
  if (output == ProgramOutput::Captured) {
    read_failure = read_blocks(read_end.get(), buffer, [&end](std::string_view bytes) {
      // What is kept is bounded; the rest is still read so the program never waits on a full pipe.
      if (end.output.size() < kOutputKept) end.output.append(bytes);
      return true;
    });
  } else if (output == ProgramOutput::RoutineHeld) {
    RoutineLines lines(routine);
    // The person must see a question as soon as it is asked; a failed write
    // to our own standard error loses only what it would have shown.
    read_failure = read_blocks(read_end.get(), buffer, [&lines](std::string_view bytes) {
      (void)write_all_through(::write, STDERR_FILENO, lines.take(bytes));
      return true;
    });
    (void)write_all_through(::write, STDERR_FILENO, lines.finish());
    end.routine = lines.kept();
  }
  read_end = FileDescriptor();
  int status = 0;
  if (const int code = wait_for(child, status)) return os_error("cannot wait for " + program, code);
  if (read_failure != 0) return os_error("cannot read the output of " + program, read_failure);
  if (WIFEXITED(status)) {
    end.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

}  // namespace talvane::detail
