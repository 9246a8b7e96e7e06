// File operations of recording: whole writes, syncs, the log's lock.
//
// Evidence that was acknowledged must survive a crash, so every write that
// matters is followed by a sync of the file and, when a name was created or
// replaced, of its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "evidence/file_descriptor.hpp"
#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// fdatasync(2), or what a test put in its place to watch the syncs or fail them.
using DataSync = int (*)(int fd) noexcept;

/// Makes the data written to `fd` durable, as the recorder does before it
/// acknowledges anything (retrying interruptions); 0 or the errno.
[[nodiscard]] int sync_data(int fd) noexcept;

/// Puts `sync` in the place of fdatasync for sync_data (nullptr puts fdatasync
/// back) and gives the one it replaced. Only for tests, while no recorder is open.
DataSync replace_data_sync(DataSync sync) noexcept;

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
