#include "store/object_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
// for an operator's backup). The user may write them: a sweep opens them for
// writing, which a network file system asks of an exclusive lock.
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;
// Objects the sweep holds at once while it asks the store about them: one
// question per batch, and few descriptors open.
constexpr std::size_t kSweepBatch = 256;
// A name lost to a sweep between its creation (or the rename) and the lock is
// taken again; a sweep runs once per start, so a second loss is already rare.
constexpr int kNameAttempts = 8;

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
// the type is that of the entry itself, never of what a link points to. Takes
// `fd` over (a -1 lists nothing).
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

// Takes the advisory lock `operation` (LOCK_SH or LOCK_EX, perhaps with
// LOCK_NB) on the open file `fd`; 0 or the errno (EWOULDBLOCK: someone else
// holds it). The lock belongs to the open file, not to the process: another
// open of the same file, even in this process, is kept apart by it.
[[nodiscard]] int lock_file(int fd, int operation) noexcept {
  return detail::retry_interrupted([&]() noexcept { return ::flock(fd, operation); }) == 0 ? 0 : errno;
}

// Whether the open `fd` is a regular file still named `name` in the folder
// `at` (AT_FDCWD for a path). A lock taken a moment after opening may come
// after a sweep elsewhere removed the file, or (on a network file system, for
// a file still open on that machine) renamed it aside.
[[nodiscard]] bool still_named(int fd, int at, const char* name) noexcept {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || held.st_nlink == 0 || !S_ISREG(held.st_mode)) return false;
  if (::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The regular file `name` of the folder `at`, open and locked exclusively at
// once and still at that name; no descriptor when another holds it (an upload
// in flight), it is not a regular file, or it cannot be opened for writing.
[[nodiscard]] detail::FileDescriptor hold_unheld(int at, const std::string& name) noexcept {
  detail::FileDescriptor file(detail::retry_interrupted([&]() noexcept {
    return ::openat(at, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (file.get() < 0) return {};
  if (lock_file(file.get(), LOCK_EX | LOCK_NB) != 0) return {};
  if (!still_named(file.get(), at, name.c_str())) return {};
  return file;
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
  // A failed close may be a write that never reached the disk (a network file
  // system flushes to its server there and reports what failed). The file
  // itself stays open, holding its lock until the upload is dropped, so a
  // duplicate descriptor is closed instead: every close flushes and reports
  // the same way, and it releases no lock (a lock belongs to the open file,
  // which the file's own descriptor keeps).
  const int duplicate = ::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return storage_failure(IoFailure::os(errno));
  if (::close(duplicate) != 0) return storage_failure(IoFailure::os(errno));
  crypto::Sha256Bytes digest{};
  digest_.finish(digest);
  std::string hex;
  hex.reserve(kDigestHexDigits);
  for (const unsigned char byte : digest) {
    hex += detail::kHexDigits[byte >> 4];
    hex += detail::kHexDigits[byte & 15];
  }
  finished_ = true;
  return ArrivedObject{path_, std::move(hex), bytes_, std::move(file_)};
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
  for (int attempt = 1;; ++attempt) {
    std::string path = detail::ReplacingFile::temporary_name_beside(folder_ + "/incoming/arrival");
    // Open for reading too: a network file system grants a shared lock only
    // to a file open for reading.
    detail::FileDescriptor file(detail::retry_interrupted([&]() noexcept {
      return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFileMode);
    }));
    if (file.get() < 0) {
      if (errno == EEXIST && attempt < kNameAttempts) continue;
      return storage_failure(IoFailure::os(errno));
    }
    if (const int code = lock_file(file.get(), LOCK_SH)) {
      ::unlink(path.c_str());
      return IoFailure::os(code);
    }
    // Between the open and the lock, another service's sweep may have taken
    // the new file for a left-over arrival and removed it: a new name then.
    if (still_named(file.get(), AT_FDCWD, path.c_str())) return IncomingObject(std::move(path), std::move(file));
    if (attempt >= kNameAttempts) return IoFailure::os(EAGAIN);
  }
}

std::optional<IoFailure> ObjectStore::keep(ArrivedObject& arrived) const {
  if (!is_digest_name(arrived.sha256)) return IoFailure::fixed(IoKind::InvalidInput, "not a SHA-256 digest");
  if (arrived.held.get() < 0) return IoFailure::fixed(IoKind::InvalidInput, "the arrival holds no file");
  const std::string target = path_of(arrived.sha256);
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    // The arrival's lock follows it to its new name.
    int code = detail::move_into_place(arrived.temporary_path, target, false);
    if (code == ENOENT) {
      // Its folder was removed while the service ran: made again (the shared
      // sync makes its name durable with the object's).
      Result<bool, int> made = make_folder(folder_ + "/" + arrived.sha256.substr(0, 2));
      if (!made) return IoFailure::os(made.error());
      code = detail::move_into_place(arrived.temporary_path, target, false);
    }
    if (code == 0) return std::nullopt;
    if (code != EEXIST) return storage_failure(IoFailure::os(code));
    // The same bytes are there already (their digest is the name). Another
    // upload may have named them a moment ago without their sync yet: the
    // caller's make_durable() begins after this and covers them too. They
    // may also be an abandoned upload's, which no set names and a sweep may
    // be about to remove: they are held before the arrival goes. A sweep
    // holds its lock only while it asks the store about a few objects, so
    // the wait is short; when the sweep removed them meanwhile, the arrival
    // takes the name after all.
    detail::FileDescriptor existing(detail::retry_interrupted([&]() noexcept {
      return ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }));
    if (existing.get() < 0) {
      if (errno == ENOENT) continue;
      return storage_failure(IoFailure::os(errno));
    }
    if (const int locked = lock_file(existing.get(), LOCK_SH)) return IoFailure::os(locked);
    if (!still_named(existing.get(), AT_FDCWD, target.c_str())) {
      struct stat status {};
      if (::fstat(existing.get(), &status) == 0 && status.st_nlink > 0 && !S_ISREG(status.st_mode)) {
        return IoFailure::fixed(IoKind::InvalidInput, "the object's name is taken by something that is not a file");
      }
      continue;
    }
    ::unlink(arrived.temporary_path.c_str());
    arrived.held = std::move(existing);
    return std::nullopt;
  }
  return IoFailure::os(EAGAIN);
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

Result<std::uint64_t, StoreError> ObjectStore::sweep(const std::vector<std::string>& named,
                                                     const NamedAmong& named_among) const {
  std::uint64_t removed = 0;
  // A file in incoming/ is an arrival. One that no upload holds was left by
  // a service that stopped (no row can name it); one held is on its way.
  // Links and other non-files are removed (never followed); a folder there
  // was not made by the service and is left alone.
  if (const int incoming = open_folder(folder_ + "/incoming"); incoming >= 0) {
    for_each_entry(incoming, [&](int folder, std::string_view name, mode_t mode) {
      if (S_ISDIR(mode)) return;
      const std::string file(name);
      // Held through the removal: an upload that opened the file a moment
      // ago and locks it after this finds it gone, not removed under it.
      detail::FileDescriptor held;
      if (S_ISREG(mode)) {
        held = hold_unheld(folder, file);
        if (held.get() < 0) return;
      }
      if (::unlinkat(folder, file.c_str(), 0) == 0) ++removed;
    });
  }
  // An object is removed only when it is a regular file under its own digest
  // in its own folder, no upload holds it and no set names it. Whatever else
  // lies there (a link, an operator's note, a file of another shape, one the
  // service may not write) was not written by the service and is left alone:
  // removing only what is certainly ours is the safe side.
  //
  // `named` finds the few candidates cheaply. Then each is held before the
  // store is asked again: an upload elsewhere that committed a row naming it
  // since has let it go (the row is seen), and one that has not yet holds it
  // (skipped) or waits for the sweep to let it go (and finds it removed).
  const std::unordered_set<std::string> kept(named.begin(), named.end());
  for (unsigned index = 0; index < 256; ++index) {
    const std::string prefix = fan_out_name(index);
    const detail::FileDescriptor fan_out(open_folder(folder_ + "/" + prefix));
    if (fan_out.get() < 0) continue;
    std::vector<std::string> candidates;
    for_each_entry(::fcntl(fan_out.get(), F_DUPFD_CLOEXEC, 0), [&](int, std::string_view name, mode_t mode) {
      if (!S_ISREG(mode) || !is_digest_name(name) || name.substr(0, 2) != prefix) return;
      if (kept.count(std::string(name)) == 0) candidates.emplace_back(name);
    });
    for (std::size_t first = 0; first < candidates.size(); first += kSweepBatch) {
      std::vector<std::string> batch;
      std::vector<detail::FileDescriptor> held;
      for (std::size_t i = first; i < std::min(candidates.size(), first + kSweepBatch); ++i) {
        detail::FileDescriptor file = hold_unheld(fan_out.get(), candidates[i]);
        if (file.get() < 0) continue;
        batch.push_back(candidates[i]);
        held.push_back(std::move(file));
      }
      if (batch.empty()) continue;
      Result<std::vector<std::string>, StoreError> now_named = named_among(batch);
      if (!now_named) return std::move(now_named.error());
      const std::unordered_set<std::string> named_now(now_named->begin(), now_named->end());
      for (const std::string& digest : batch) {
        if (named_now.count(digest) == 0 && ::unlinkat(fan_out.get(), digest.c_str(), 0) == 0) ++removed;
      }
    }  // the batch's locks go with `held`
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
