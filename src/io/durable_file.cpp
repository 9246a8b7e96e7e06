#include "record/durable_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "record/record_error.hpp"

namespace talvane::detail {

namespace {

int system_data_sync(int fd) noexcept { return ::fdatasync(fd); }

std::atomic<DataSync> data_sync{system_data_sync};

}  // namespace

int sync_data(int fd) noexcept {
  const DataSync sync = data_sync.load();
  while (sync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

DataSync replace_data_sync(DataSync sync) noexcept {
  return data_sync.exchange(sync != nullptr ? sync : system_data_sync);
}

int read_exactly_at(int fd, std::uint64_t offset, std::size_t size, char* out) noexcept {
  while (size != 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

int sync_folder_of(const std::string& path) noexcept {
  std::string folder;
  try {
    folder = std::filesystem::path(path).parent_path().string();
  } catch (...) {
    return ENOMEM;
  }
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

Result<FileDescriptor, RecordError> open_locked_log(const std::string& path, std::string_view purpose) {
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
  while (::flock(log.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return RecordError{RecordErrorKind::Locked, "cannot " + std::string(purpose) + " the log " + shown(path) +
                                                      ": another process is recording into or sealing it"};
    }
    return os_error("cannot lock the log " + shown(path), errno);
  }
  return log;
}


Result<TemporaryFile, RecordError> create_temporary_beside(const std::string& path) {
  const std::filesystem::path target(path);
  for (int attempt = 0;; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) random.fill(0);
    std::string suffix = ".tmp-" + std::to_string(::getpid()) + '-';
    for (const unsigned char byte : random) {
      static constexpr std::string_view kHex = "0123456789abcdef";
      suffix += kHex[byte >> 4];
      suffix += kHex[byte & 15];
    }
    TemporaryFile temporary;
    temporary.path = (target.parent_path() / ('.' + target.filename().string() + suffix)).string();
    temporary.file = FileDescriptor(
        ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (temporary.file.get() >= 0) return temporary;
    if (errno != EEXIST || attempt == 8) {
      return os_error("cannot create a temporary file beside " + shown(path), errno);
    }
  }
}

int move_into_place(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace talvane::detail
