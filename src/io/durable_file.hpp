// Durable files: the sync every acknowledged write waits for, and the one way
// a file is replaced whole.
//
// Evidence that was acknowledged must survive a crash, so every write that
// matters is followed by a sync of the file and, when a name was created or
// replaced, of its folder. A file replaced whole (a manifest, its signature,
// the session file, a page) is written under a temporary name in the same
// folder, synced, renamed over the old name, and the folder synced: a reader,
// or a crash, sees the old file or the new one, never half of one.
//
// Example:
//   if (std::optional<ReplaceFailure> failed = replace_file(path, text)) {
//     // failed->step says which step, failed->failure why
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_descriptor.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// fdatasync(2), or what a test put in its place to watch the syncs or fail them.
using DataSync = int (*)(int fd) noexcept;

/// Makes the data written to `fd` durable, as the recorder does before it
/// acknowledges anything (retrying interruptions); 0 or the errno.
[[nodiscard]] int sync_data(int fd) noexcept;

/// Puts `sync` in the place of fdatasync for sync_data (nullptr puts fdatasync
/// back) and gives the one it replaced. Only for tests, while nothing is written.
DataSync replace_data_sync(DataSync sync) noexcept;

/// syncfs(2), or what a test put in its place to watch the syncs or fail them.
using FileSystemSync = int (*)(int fd) noexcept;

/// Makes everything written on the file system that holds the open `fd`
/// durable, files' data and names alike (retrying interruptions); 0 or the
/// errno, which reports a write to that file system that failed since `fd`
/// was opened and was not reported through `fd` before.
[[nodiscard]] int sync_file_system(int fd) noexcept;

/// Puts `sync` in the place of syncfs for sync_file_system (nullptr puts
/// syncfs back) and gives the one it replaced. Only for tests, while nothing is written.
FileSystemSync replace_file_system_sync(FileSystemSync sync) noexcept;

/// Syncs the folder that holds `path`, so a name created or replaced in it lasts; 0 or the errno.
[[nodiscard]] int sync_folder_of(const std::string& path) noexcept;

/// Gives the file `from` the name `to` (a rename); without `replace`, never
/// over an existing name (EEXIST then). 0 or the errno.
[[nodiscard]] int move_into_place(const std::string& from, const std::string& to, bool replace) noexcept;

/// The step of a replacement that failed.
enum class ReplaceStep : std::uint8_t {
  Create,      ///< the temporary file could not be created beside the final name
  Write,       ///< writing it failed
  Sync,        ///< syncing (or closing) it failed
  PutInPlace,  ///< the rename failed; AlreadyExists when the name was taken and not to be replaced
  SyncFolder,  ///< the new file has its name, but the folder could not be synced
};

/// Why a replacement failed, and at which step.
struct ReplaceFailure {
  ReplaceStep step;
  IoFailure failure;
};

/// A new file that will take a final name whole. It is written under a short
/// hidden temporary name in the final name's folder (so it fits wherever the
/// final name fits) and takes the final name only in put_in_place. Until then,
/// dropping it removes the temporary file.
class ReplacingFile {
 public:
  /// Creates the temporary file beside `final_path`. It has the permission
  /// bits of the regular file at `final_path` when there is one (a private
  /// file stays private), otherwise the default of a new file (0666 less the
  /// umask). The failure of creating it.
  [[nodiscard]] static Result<ReplacingFile, IoFailure> create(const std::string& final_path);

  /// A name for a file another program will write beside `final_path`, taken
  /// as the replacement by adopt(); nothing is created.
  [[nodiscard]] static std::string temporary_name_beside(const std::string& final_path);

  /// Takes the file another program wrote at `temporary_path` (beside
  /// `final_path`) as the replacement: gives it the permission bits as create()
  /// would and syncs it. The failure, after which the file is removed.
  [[nodiscard]] static Result<ReplacingFile, IoFailure> adopt(const std::string& temporary_path,
                                                            const std::string& final_path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  [[nodiscard]] const std::string& temporary_path() const noexcept { return temporary_path_; }
  [[nodiscard]] const std::string& final_path() const noexcept { return final_path_; }

  /// Writes all of `bytes` at the end of what was written; the failure, or nothing.
  [[nodiscard]] std::optional<IoFailure> write(std::string_view bytes);

  /// Syncs what was written (through sync_data) and closes the file, which can
  /// then be read back by its temporary name. The failure, or nothing.
  [[nodiscard]] std::optional<IoFailure> finish_writing();

  /// Gives the finished file its final name (over an existing file only when
  /// `replace`) and syncs the folder. A failure at step PutInPlace leaves the
  /// temporary file to be removed; one at step SyncFolder leaves the new file
  /// in place.
  [[nodiscard]] std::optional<ReplaceFailure> put_in_place(bool replace);

 private:
  ReplacingFile(std::string temporary_path, std::string final_path, FileDescriptor file) noexcept;
  void remove_temporary() noexcept;

  std::string temporary_path_;
  std::string final_path_;
  FileDescriptor file_;
  bool pending_ = true;  // the temporary file exists and has not taken the final name
};

/// Replaces (or creates) `path` with `bytes` durably, in one call: create,
/// write, sync, rename, sync the folder. The step that failed and why, or
/// nothing; nothing is left behind but at step SyncFolder.
[[nodiscard]] std::optional<ReplaceFailure> replace_file(const std::string& path, std::string_view bytes);

}  // namespace talvane::detail
