/*
 * Opens an existing log, checks that it is a regular file and takes an exclusive `flock` on it, in
 * that order. Each failure becomes a RecordError naming the path, and an early return closes the
 * descriptor through its owner.
 */
#include "record/locked_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "io/interrupted_call.hpp"
#include "record/record_error.hpp"

namespace talvane::detail {

Result<FileDescriptor, RecordError> open_locked_log(const std::string& path, std::string_view purpose) {
  // Without O_CREAT a missing log gives ENOENT instead of an empty file. O_CLOEXEC keeps a program
  // started later from inheriting the descriptor, and with it the lock.
  FileDescriptor log(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY));
  if (log.get() < 0) {
    const int code = errno;
    RecordError error = os_error("cannot open the log " + shown(path), code);
    if (code == ENOENT) error.message += " (start a session with 'talvane record start --log LOG')";
    // Even a seal, which adds nothing, opens the log for writing: it holds the
    // log's lock against recorders and cuts off a torn last line.
    if (code == EACCES || code == EROFS || code == EPERM) {
      error.message += " (to " + std::string(purpose) +
                       " the log needs write access to it, for the lock that keeps other recorders out)";
    }
    return error;
  }
  struct stat status {};
  if (::fstat(log.get(), &status) != 0) return os_error("cannot examine the log " + shown(path), errno);
  if (!S_ISREG(status.st_mode)) {
    return RecordError{RecordErrorKind::Damaged, "the log " + shown(path) + " is not a regular file"};
  }
  // The lock belongs to the open file, so it lasts as long as the returned descriptor: the caller
  // must keep it until its last write.
  if (retry_interrupted([&]() noexcept { return ::flock(log.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) {
      return RecordError{RecordErrorKind::Locked, "cannot " + std::string(purpose) + " the log " + shown(path) +
                                                      ": another process is recording into or sealing it"};
    }
    return os_error("cannot lock the log " + shown(path), errno);
  }
  return log;
}

}  // namespace talvane::detail
