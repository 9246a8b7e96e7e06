#include "store/object_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "io/durable_file.hpp"
#include "io/interrupted_call.hpp"
#include "text/hex_digits.hpp"

namespace talvane::store {

namespace {

constexpr std::size_t kDigestHexDigits = 64;
// Arrivals and the health probe are private to the service's user (and group,
// for an operator's backup).
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;

[[nodiscard]] bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

[[nodiscard]] bool is_digest_name(std::string_view name) noexcept {
  return name.size() == kDigestHexDigits && std::all_of(name.begin(), name.end(), is_lower_hex);
}

// A full disk and a full quota are the same to a client: no room for its upload.
[[nodiscard]] IoFailure storage_failure(IoFailure failure) {
  if (failure.form() == IoFailure::Form::Os && failure.code() == EDQUOT) {
    return IoFailure::custom(IoKind::StorageFull, std::move(failure));
  }
  return failure;
}

// Makes `folder` unless it exists; whether it was made, or the errno.
[[nodiscard]] Result<bool, int> make_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return true;
  if (errno != EEXIST) return errno;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  return false;
}

// The two hex digits naming object folder `index` (0..255).
[[nodiscard]] std::string fan_out_name(unsigned index) {
  return std::string{detail::kHexDigits[index >> 4], detail::kHexDigits[index & 15]};
}

// Calls `each(name, type)` for every entry of the open folder `fd` but . and ..;
// the type is that of the entry itself, never of what a link points to.
template <class Each>
void for_each_entry(int fd, Each&& each) {
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    each(::dirfd(folder), name, status.st_mode);
  }
  ::closedir(folder);
}

// The folder `path` opened for reading its entries, never through a link; -1 otherwise.
[[nodiscard]] int open_folder(const std::string& path) noexcept {
  return detail::retry_interrupted(
      [&]() noexcept { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

}  // namespace

IncomingObject::IncomingObject(std::string path, detail::FileDescriptor file) noexcept
    : path_(std::move(path)), file_(std::move(file)) {}

IncomingObject::IncomingObject(IncomingObject&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      digest_(std::move(other.digest_)),
      bytes_(other.bytes_),
      finished_(std::exchange(other.finished_, true)) {}

IncomingObject& IncomingObject::operator=(IncomingObject&& other) noexcept {
  if (this != &other) {
    if (!finished_) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    digest_ = std::move(other.digest_);
    bytes_ = other.bytes_;
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

IncomingObject::~IncomingObject() {
  // An arrival dropped before it ended leaves nothing behind.
  if (!finished_) ::unlink(path_.c_str());
}

std::optional<IoFailure> IncomingObject::write(std::string_view bytes) {
  if (finished_) return IoFailure::fixed(IoKind::InvalidInput, "the file has already been finished");
  if (std::optional<IoFailure> failed = write_all(file_.get(), bytes)) return storage_failure(std::move(*failed));
  digest_.update(bytes);
  bytes_ += bytes.size();
  return std::nullopt;
}

Result<ArrivedObject, IoFailure> IncomingObject::finish() {
  if (finished_) return IoFailure::fixed(IoKind::InvalidInput, "the file has already been finished");
  // A failed close may be a write that never reached the disk.
  if (::close(file_.release()) != 0) return storage_failure(IoFailure::os(errno));
  crypto::Sha256Bytes digest{};
  digest_.finish(digest);
  std::string hex;
  hex.reserve(kDigestHexDigits);
  for (const unsigned char byte : digest) {
    hex += detail::kHexDigits[byte >> 4];
    hex += detail::kHexDigits[byte & 15];
  }
  finished_ = true;
  return ArrivedObject{path_, std::move(hex), bytes_};
}

Result<ObjectStore, std::string> ObjectStore::open(const std::string& data_folder) {
  std::string objects = data_folder + "/objects";
  bool made = false;
  // Every folder an object can go to is made here, once: keep() then never
  // makes a folder while uploads run, so it never has to sync a parent for a
  // folder another upload may have made a moment before without syncing yet.
  std::vector<std::string> folders{data_folder, objects, objects + "/incoming"};
  for (unsigned index = 0; index < 256; ++index) folders.push_back(objects + "/" + fan_out_name(index));
  for (const std::string& folder : folders) {
    Result<bool, int> created = make_folder(folder);
    if (!created) return "cannot make the folder " + folder + ": " + std::strerror(created.error());
    made = made || *created;
  }
  if (made) {
    // The folders' names last once the folders holding them are synced:
    // objects/ (incoming and the 256), DIR (objects), and DIR's own folder.
    for (const std::string& inner : {objects + "/incoming", objects, data_folder}) {
      if (const int code = detail::sync_folder_of(inner)) {
        return "cannot sync the folder holding " + inner + ": " + std::strerror(code);
      }
    }
  }
  // Held open as long as the store: a write on the file system that fails
  // is reported through this descriptor at the next shared sync.
  detail::FileDescriptor synced(open_folder(objects));
  if (synced.get() < 0) return "cannot open the folder " + objects + ": " + std::strerror(errno);
  return ObjectStore(std::move(objects), std::make_shared<GroupedSync>(std::move(synced)));
}

Result<IncomingObject, IoFailure> ObjectStore::begin() const {
  for (int attempt = 0;; ++attempt) {
    std::string path = detail::ReplacingFile::temporary_name_beside(folder_ + "/incoming/arrival");
    detail::FileDescriptor file(detail::retry_interrupted([&]() noexcept {
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFileMode);
    }));
    if (file.get() >= 0) return IncomingObject(std::move(path), std::move(file));
    if (errno == EEXIST && attempt < 8) continue;
    return storage_failure(IoFailure::os(errno));
  }
}

std::optional<IoFailure> ObjectStore::keep(const ArrivedObject& arrived) const {
  if (!is_digest_name(arrived.sha256)) return IoFailure::fixed(IoKind::InvalidInput, "not a SHA-256 digest");
  const std::string target = path_of(arrived.sha256);
  int code = detail::move_into_place(arrived.temporary_path, target, false);
  if (code == ENOENT) {
    // Its folder was removed while the service ran: made again (the shared
    // sync makes its name durable with the object's).
    Result<bool, int> made = make_folder(folder_ + "/" + arrived.sha256.substr(0, 2));
    if (!made) return IoFailure::os(made.error());
    code = detail::move_into_place(arrived.temporary_path, target, false);
  }
  if (code == EEXIST) {
    // The same bytes are there already (their digest is the name). Another
    // upload may have named them a moment ago without their sync yet: the
    // caller's make_durable() begins after this and covers them too.
    ::unlink(arrived.temporary_path.c_str());
  } else if (code != 0) {
    return storage_failure(IoFailure::os(code));
  }
  return std::nullopt;
}

std::optional<IoFailure> ObjectStore::make_durable() const {
  if (const int code = sync_->wait()) return storage_failure(IoFailure::os(code));
  return std::nullopt;
}

void ObjectStore::discard(const ArrivedObject& arrived) const noexcept { ::unlink(arrived.temporary_path.c_str()); }

std::string ObjectStore::path_of(std::string_view sha256) const {
  // Only a digest names an object: anything else (a "../" among them) gives
  // an empty path, which no file has.
  if (!is_digest_name(sha256)) return {};
  std::string path = folder_;
  path += '/';
  path += sha256.substr(0, 2);
  path += '/';
  path += sha256;
  return path;
}

std::uint64_t ObjectStore::sweep(const std::vector<std::string>& named) const {
  std::uint64_t removed = 0;
  // Everything in incoming/ is an arrival a stopped service left: no row can
  // name it. Links and files are removed (never followed); a folder there
  // was not made by the service and is left alone.
  if (const int incoming = open_folder(folder_ + "/incoming"); incoming >= 0) {
    for_each_entry(incoming, [&](int folder, std::string_view name, mode_t mode) {
      if (!S_ISDIR(mode) && ::unlinkat(folder, std::string(name).c_str(), 0) == 0) ++removed;
    });
  }
  // An object is removed only when it is a regular file under its own digest
  // in its own folder that no set names. Whatever else lies there (a link, an
  // operator's note, a file of another shape) was not written by the service
  // and is left alone: removing only what is certainly ours is the safe side.
  const std::unordered_set<std::string> kept(named.begin(), named.end());
  for (unsigned index = 0; index < 256; ++index) {
    const std::string prefix = fan_out_name(index);
    const int fan_out = open_folder(folder_ + "/" + prefix);
    if (fan_out < 0) continue;
    for_each_entry(fan_out, [&](int folder, std::string_view name, mode_t mode) {
      if (!S_ISREG(mode) || !is_digest_name(name) || name.substr(0, 2) != prefix) return;
      const std::string file(name);
      if (kept.count(file) == 0 && ::unlinkat(folder, file.c_str(), 0) == 0) ++removed;
    });
  }
  return removed;
}

bool ObjectStore::writable() const {
  const std::string path = detail::ReplacingFile::temporary_name_beside(folder_ + "/incoming/probe");
  detail::FileDescriptor file(detail::retry_interrupted([&]() noexcept {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFileMode);
  }));
  if (file.get() < 0) return false;
  const bool written = !write_all(file.get(), "probe\n").has_value() && detail::sync_data(file.get()) == 0;
  const bool closed = ::close(file.release()) == 0;
  ::unlink(path.c_str());
  return written && closed && sync_->failure() == 0;
}

}  // namespace talvane::store
