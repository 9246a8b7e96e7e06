// An open file descriptor that closes itself, for every file the library opens.
#pragma once

#include <unistd.h>

namespace talvane::detail {

/// An open file descriptor, closed when dropped; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close_held();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close_held(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  /// Gives the descriptor up to the caller, who closes it.
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  // A failed close loses nothing here: whatever had to last was synced
  // before, and a read-only file has nothing to lose.
  void close_held() noexcept {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_ = -1;
};

}  // namespace talvane::detail
