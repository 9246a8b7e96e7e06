#include "io/durable_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "io/interrupted_call.hpp"
#include "text/hex_digits.hpp"

namespace talvane::detail {

namespace {

int system_data_sync(int fd) noexcept { return ::fdatasync(fd); }

std::atomic<DataSync> data_sync{system_data_sync};

int system_file_system_sync(int fd) noexcept { return ::syncfs(fd); }

std::atomic<FileSystemSync> file_system_sync{system_file_system_sync};

// The folder part of `path` with its closing slash ("a/b/" of "a/b/c"), empty for a bare name.
[[nodiscard]] std::string_view folder_prefix(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// The permission bits a replacement of `final_path` takes: those of the
// regular file there, or none when there is no such file.
[[nodiscard]] std::optional<mode_t> kept_mode(const std::string& final_path) noexcept {
  struct stat existing {};
  if (::stat(final_path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return std::nullopt;
  return existing.st_mode & 0777;
}

}  // namespace

int move_into_place(const std::string& from, const std::string& to, bool replace) noexcept {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int sync_data(int fd) noexcept {
  const DataSync sync = data_sync.load();
  return retry_interrupted([&]() noexcept { return sync(fd); }) == 0 ? 0 : errno;
}

DataSync replace_data_sync(DataSync sync) noexcept {
  return data_sync.exchange(sync != nullptr ? sync : system_data_sync);
}

int sync_file_system(int fd) noexcept {
  const FileSystemSync sync = file_system_sync.load();
  return retry_interrupted([&]() noexcept { return sync(fd); }) == 0 ? 0 : errno;
}

FileSystemSync replace_file_system_sync(FileSystemSync sync) noexcept {
  return file_system_sync.exchange(sync != nullptr ? sync : system_file_system_sync);
}

int sync_folder_of(const std::string& path) noexcept {
  const std::string_view prefix = folder_prefix(path);
  std::string folder;
  try {
    folder = prefix.empty() ? std::string(".") : std::string(prefix);
  } catch (...) {
    return ENOMEM;
  }
  const FileDescriptor fd(
      retry_interrupted([&]() noexcept { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd.get() < 0) return errno;
  return retry_interrupted([&]() noexcept { return ::fsync(fd.get()); }) == 0 ? 0 : errno;
}

std::string ReplacingFile::temporary_name_beside(const std::string& final_path) {
  // A short hidden name of its own rather than the final name with a suffix:
  // a final name as long as the folder allows must still leave room for it.
  std::array<unsigned char, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    // Without the random source, the process id and the clock still make a
    // clash unlikely; the exclusive create refuses one anyway.
    const auto pid = static_cast<unsigned>(::getpid());
    const auto now = static_cast<unsigned long long>(::time(nullptr));
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i] = static_cast<unsigned char>((now >> (8 * i)) ^ (pid >> (8 * (i % 4))));
    }
  }
  constexpr std::string_view kStem = ".talvane-";
  std::array<char, kStem.size() + 2 * random.size()> name{};
  std::copy(kStem.begin(), kStem.end(), name.begin());
  for (std::size_t i = 0; i < random.size(); ++i) {
    name[kStem.size() + 2 * i] = kHexDigits[random[i] >> 4];
    name[kStem.size() + 2 * i + 1] = kHexDigits[random[i] & 15];
  }
  std::string path(folder_prefix(final_path));
  path.append(name.data(), name.size());
  return path;
}

ReplacingFile::ReplacingFile(std::string temporary_path, std::string final_path, FileDescriptor file) noexcept
    : temporary_path_(std::move(temporary_path)), final_path_(std::move(final_path)), file_(std::move(file)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    remove_temporary();
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { remove_temporary(); }

void ReplacingFile::remove_temporary() noexcept {
  file_ = FileDescriptor();
  if (pending_) ::unlink(temporary_path_.c_str());
  pending_ = false;
}

Result<ReplacingFile, IoFailure> ReplacingFile::create(const std::string& final_path) {
  const std::optional<mode_t> mode = kept_mode(final_path);
  for (int attempt = 0;; ++attempt) {
    std::string temporary = temporary_name_beside(final_path);
    // A kept mode is set exactly once the file exists; until then only the
    // owner may open it, so a private file's replacement is never readable by others.
    FileDescriptor file(retry_interrupted([&]() noexcept {
      return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode ? 0600 : 0666);
    }));
    if (file.get() < 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return IoFailure::os(errno);
    }
    ReplacingFile replacing(std::move(temporary), final_path, std::move(file));
    if (mode && ::fchmod(replacing.file_.get(), *mode) != 0) return IoFailure::os(errno);
    return replacing;
  }
}

Result<ReplacingFile, IoFailure> ReplacingFile::adopt(const std::string& temporary_path, const std::string& final_path) {
  FileDescriptor file(retry_interrupted(
      [&]() noexcept { return ::open(temporary_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
  ReplacingFile replacing(temporary_path, final_path, FileDescriptor());
  if (file.get() < 0) return IoFailure::os(errno);
  if (const std::optional<mode_t> mode = kept_mode(final_path); mode && ::fchmod(file.get(), *mode) != 0) {
    return IoFailure::os(errno);
  }
  // The other program wrote it without a sync; it must last before its name does.
  if (const int code = sync_data(file.get())) return IoFailure::os(code);
  return replacing;
}

std::optional<IoFailure> ReplacingFile::write(std::string_view bytes) { return write_all(file_.get(), bytes); }

std::optional<IoFailure> ReplacingFile::finish_writing() {
  if (file_.get() < 0) return std::nullopt;
  if (const int code = sync_data(file_.get())) return IoFailure::os(code);
  // A failed close may mean a write that never reached the disk (on a network file system).
  if (::close(file_.release()) != 0) return IoFailure::os(errno);
  return std::nullopt;
}

std::optional<ReplaceFailure> ReplacingFile::put_in_place(bool replace) {
  file_ = FileDescriptor();
  if (const int code = move_into_place(temporary_path_, final_path_, replace)) {
    return ReplaceFailure{ReplaceStep::PutInPlace, IoFailure::os(code)};
  }
  pending_ = false;
  if (const int code = sync_folder_of(final_path_)) return ReplaceFailure{ReplaceStep::SyncFolder, IoFailure::os(code)};
  return std::nullopt;
}

std::optional<ReplaceFailure> replace_file(const std::string& path, std::string_view bytes) {
  Result<ReplacingFile, IoFailure> file = ReplacingFile::create(path);
  if (!file) return ReplaceFailure{ReplaceStep::Create, std::move(file.error())};
  if (std::optional<IoFailure> failed = file->write(bytes)) return ReplaceFailure{ReplaceStep::Write, std::move(*failed)};
  if (std::optional<IoFailure> failed = file->finish_writing()) {
    return ReplaceFailure{ReplaceStep::Sync, std::move(*failed)};
  }
  return file->put_in_place(true);
}

}  // namespace talvane::detail
