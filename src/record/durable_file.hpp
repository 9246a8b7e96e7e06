// File operations of recording: whole writes, syncs, the log's lock.
//
// Evidence that was acknowledged must survive a crash, so every write that
// matters is followed by a sync of the file and, when a name was created or
// replaced, of its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// An open file descriptor, closed when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] int release() noexcept;

 private:
  int fd_ = -1;
};

/// Writes all of `bytes` (retrying short writes and interruptions); 0 or the errno.
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

/// Reads exactly `size` bytes at `offset` into `out`; 0, the errno, or EIO when the file ends first.
[[nodiscard]] int read_exactly_at(int fd, std::uint64_t offset, std::size_t size, char* out) noexcept;

/// Syncs the folder that holds `path`, so a name created or replaced in it lasts; 0 or the errno.
[[nodiscard]] int sync_folder_of(const std::string& path) noexcept;

/// A new file with a name no other process uses, for a text that will replace another.
struct TemporaryFile {
  std::string path;
  FileDescriptor file;
};

/// Creates a temporary file in the folder of `path` (so a rename can replace `path`).
[[nodiscard]] Result<TemporaryFile, RecordError> create_temporary_beside(const std::string& path);

/// Gives `from` the name `to`; without `replace`, never over an existing file. 0 or the errno.
[[nodiscard]] int move_into_place(const std::string& from, const std::string& to, bool replace);

/// Opens a started log for reading and appending and takes its exclusive lock,
/// refusing at once when another process holds it. `purpose` names the step in
/// messages ("record into", "seal").
[[nodiscard]] Result<FileDescriptor, RecordError> open_locked_log(const std::string& path, std::string_view purpose);

}  // namespace talvane::detail
