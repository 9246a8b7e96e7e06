// Reading evidence files: whole into memory, or block by block.
//
// Files are opened read-only exactly as named, held to the caller's rules
// (talvane/evidence.hpp: regular files only, a size limit) on the descriptor
// opened, and never locked, so another program may grow or shrink them while
// they are read: the size the file system reports only sizes the first
// reservation (and is held to the limit), and the content is whatever the
// reads return up to the end of the file. Room for contents is reserved
// without aborting (io/growable_bytes.hpp), so that a file too large for
// memory is a failure the caller reports (Kind(OutOfMemory)).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/block_read.hpp"
#include "io/file_descriptor.hpp"
#include "io/file_read.hpp"
#include "io/growable_bytes.hpp"
#include "io/interrupted_call.hpp"
#include "io/invalid_utf8.hpp"
#include "io/read_loop.hpp"
#include "talvane/file_rules.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"
#include "talvane/utf8.hpp"

namespace talvane {

void FileBytes::Free::operator()(char* p) const noexcept { std::free(p); }

/// Hands finished contents over to a FileBytes.
struct FileBytesAccess {
  static FileBytes adopt(char* data, std::size_t size) noexcept {
    FileBytes bytes;
    bytes.data_.reset(data);
    bytes.size_ = size;
    return bytes;
  }
};

namespace {

// About 1 MiB per block: large enough that system calls cost nothing next to
// digesting, small enough that a gigabyte asset never sits in memory whole.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

struct FreeBytes {
  void operator()(char* p) const noexcept { std::free(p); }
};

[[nodiscard]] IoFailure not_regular(const std::string& path) {
  return IoFailure::fixed(IoKind::InvalidInput, path + " is not a regular file");
}

[[nodiscard]] IoFailure too_large(const std::string& path, std::uint64_t limit) {
  return IoFailure::fixed(IoKind::FileTooLarge,
                          path + " is larger than the limit of " + std::to_string(limit) + " bytes");
}

/// A file opened for reading under the caller's rules, and how much it may
/// still give.
class OpenedFile {
 public:
  /// Opens `path` read-only, as given, and holds it to `rules`.
  [[nodiscard]] static Result<OpenedFile, IoFailure> open(const std::string& path, const FileRules& rules) {
    // The system call sees the path only up to its first NUL: a path holding one
    // would silently name another file.
    if (path.find('\0') != std::string::npos) {
      return IoFailure::fixed(IoKind::InvalidInput, "path holds a NUL byte");
    }
    // Opening a FIFO waits for a writer unless it is non-blocking, and a
    // terminal could become the process's controlling one: a file that must
    // be regular is opened so that neither happens before it is judged.
    const int judged = rules.regular_only ? O_NONBLOCK | O_NOCTTY : 0;
    OpenedFile opened;
    opened.fd_ = detail::FileDescriptor(detail::retry_interrupted(
        [&]() noexcept { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | judged); }));
    if (opened.fd_.get() < 0) return IoFailure::os(errno);
    if (!rules.regular_only && !rules.max_bytes) return opened;

    struct stat info {};
    if (::fstat(opened.fd_.get(), &info) != 0) return IoFailure::os(errno);
    if (rules.regular_only) {
      if (!S_ISREG(info.st_mode)) return not_regular(path);
      // Reads of a regular file never block; later reads need not be told so.
      const int flags = ::fcntl(opened.fd_.get(), F_GETFL);
      if (flags < 0 || ::fcntl(opened.fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return IoFailure::os(errno);
    }
    if (rules.max_bytes) {
      if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > *rules.max_bytes) {
        return too_large(path, *rules.max_bytes);
      }
      opened.limit_ = rules.max_bytes;
      opened.path_ = path;
    }
    return opened;
  }

  [[nodiscard]] int fd() const noexcept { return fd_.get(); }

  /// One read of up to `count` bytes into `into`: the bytes read, 0 at the end
  /// of the file, or the failure. Reading past the size limit is a failure;
  /// no read asks for more than one byte past it.
  [[nodiscard]] Result<std::size_t, IoFailure> read(char* into, std::size_t count) {
    if (limit_ && count > *limit_ - read_so_far_) count = static_cast<std::size_t>(*limit_ - read_so_far_ + 1);
    const ssize_t got = detail::read_some(fd_.get(), into, count);
    if (got < 0) return IoFailure::os(errno);
    read_so_far_ += static_cast<std::uint64_t>(got);
    if (limit_ && read_so_far_ > *limit_) return too_large(path_, *limit_);
    return static_cast<std::size_t>(got);
  }

 private:
  detail::FileDescriptor fd_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t read_so_far_ = 0;
  std::string path_;  // for the failure that names the limit
};

/// The size the file system reports for a regular file, 0 when it reports none.
[[nodiscard]] std::size_t size_hint(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  auto size = static_cast<std::uintmax_t>(info.st_size);
  return size > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(size);
}

/// Reads everything from `file` to the end of the file.
[[nodiscard]] Result<FileBytes, IoFailure> read_to_end(OpenedFile& file) {
  detail::GrowableBytes contents;
  std::size_t hint = size_hint(file.fd());
  if (hint > 0 && !contents.reserve(hint)) return IoFailure::kind_only(IoKind::OutOfMemory);
  for (;;) {
    if (contents.free_size() == 0) {
      // Usually the file ends exactly where its reported size said: a small
      // probe tells that apart from a file that grew, without doubling the
      // room of a large file for nothing.
      char probe[64];
      Result<std::size_t, IoFailure> got = file.read(probe, sizeof probe);
      if (!got) return std::move(got.error());
      if (*got == 0) break;
      if (!contents.append(std::string_view(probe, *got))) return IoFailure::kind_only(IoKind::OutOfMemory);
      continue;
    }
    Result<std::size_t, IoFailure> got = file.read(contents.free_space(), contents.free_size());
    if (!got) return std::move(got.error());
    if (*got == 0) break;
    contents.grew_by(*got);
  }
  const std::size_t size = contents.size();
  return FileBytesAccess::adopt(contents.release(), size);
}

}  // namespace

Result<FileBytes, IoFailure> read_byte_file(const std::string& path, const FileRules& rules) {
  Result<OpenedFile, IoFailure> opened = OpenedFile::open(path, rules);
  if (!opened) return std::move(opened.error());
  return read_to_end(*opened);
}

Result<FileBytes, IoFailure> read_byte_file(const std::string& path) { return read_byte_file(path, FileRules{}); }

Result<FileBytes, IoFailure> read_text_file(const std::string& path, const FileRules& rules) {
  Result<FileBytes, IoFailure> bytes = read_byte_file(path, rules);
  // A failed read is reported as such, never as the UTF-8 failure of a partial content.
  if (!bytes) return bytes;
  if (!is_valid_utf8(bytes->view())) return detail::invalid_utf8_failure();
  return bytes;
}

Result<FileBytes, IoFailure> read_text_file(const std::string& path) { return read_text_file(path, FileRules{}); }

std::optional<IoFailure> detail::read_file_into(const std::string& path, const FileRules& rules,
                                                const std::function<std::span<char>()>& room,
                                                const std::function<void(std::size_t)>& filled) {
  Result<OpenedFile, IoFailure> opened = OpenedFile::open(path, rules);
  if (!opened) return std::move(opened.error());
  for (;;) {
    const std::span<char> into = room();
    if (into.empty()) return std::nullopt;
    Result<std::size_t, IoFailure> got = opened->read(into.data(), into.size());
    if (!got) return std::move(got.error());
    if (*got == 0) return std::nullopt;
    filled(*got);
  }
}

std::optional<IoFailure> detail::read_file_blocks_while(
    const std::string& path, const FileRules& rules, const std::function<bool(std::string_view)>& consume) {
  // One block, reserved once the file is open: a file that cannot be opened
  // is reported as such, never as a lack of memory.
  std::unique_ptr<char[], FreeBytes> block;
  bool out_of_memory = false;
  bool wanted = true;
  std::optional<IoFailure> failure = read_file_into(
      path, rules,
      [&]() -> std::span<char> {
        if (!block) block.reset(static_cast<char*>(std::malloc(kBlockSize)));
        out_of_memory = block == nullptr;
        if (out_of_memory || !wanted) return {};
        return {block.get(), kBlockSize};
      },
      [&](std::size_t count) { wanted = consume(std::string_view(block.get(), count)); });
  if (out_of_memory) return IoFailure::kind_only(IoKind::OutOfMemory);
  return failure;
}

std::optional<IoFailure> read_file_blocks(const std::string& path,
                                          const std::function<void(std::string_view)>& consume) {
  return detail::read_file_blocks_while(path, FileRules{}, [&consume](std::string_view block) {
    consume(block);
    return true;
  });
}

}  // namespace talvane
