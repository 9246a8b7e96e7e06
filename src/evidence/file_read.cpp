// Reading evidence files: whole into memory, or block by block.
//
// Files are opened read-only exactly as named and never locked, so another
// program may grow or shrink them while they are read: the size the file
// system reports only sizes the first reservation, and the content is whatever
// the reads return up to the end of the file. Room for contents is reserved
// without aborting (evidence/growable_bytes.hpp), so that a file too large for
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

#include "evidence/block_read.hpp"
#include "evidence/file_descriptor.hpp"
#include "evidence/file_read.hpp"
#include "evidence/growable_bytes.hpp"
#include "evidence/invalid_utf8.hpp"
#include "talvane/evidence.hpp"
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

// One read(2) asks for at most this much; larger counts are not portable.
constexpr std::size_t kMaxReadCount = std::size_t{1} << 30;

struct FreeBytes {
  void operator()(char* p) const noexcept { std::free(p); }
};

/// Opens `path` for reading only, as given; the descriptor or the errno of the failure.
[[nodiscard]] Result<int, IoFailure> open_for_reading(const std::string& path) {
  // The system call sees the path only up to its first NUL: a path holding one
  // would silently name another file.
  if (path.find('\0') != std::string::npos) {
    return IoFailure::fixed(IoKind::InvalidInput, "path holds a NUL byte");
  }
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return IoFailure::os(errno);
  }
}

/// One read(2) of up to `count` bytes, repeated when a signal interrupts it.
/// The bytes read (0 at the end of the file), or -1 with errno set.
[[nodiscard]] ssize_t read_some(int fd, char* into, std::size_t count) noexcept {
  if (count > kMaxReadCount) count = kMaxReadCount;
  for (;;) {
    ssize_t got = ::read(fd, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

/// The size the file system reports for a regular file, 0 when it reports none.
[[nodiscard]] std::size_t size_hint(int fd) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  auto size = static_cast<std::uintmax_t>(info.st_size);
  return size > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(size);
}

/// Reads everything from `fd` to the end of the file.
[[nodiscard]] Result<FileBytes, IoFailure> read_to_end(int fd) {
  detail::GrowableBytes contents;
  std::size_t hint = size_hint(fd);
  if (hint > 0 && !contents.reserve(hint)) return IoFailure::kind_only(IoKind::OutOfMemory);
  for (;;) {
    if (contents.free_size() == 0) {
      // Usually the file ends exactly where its reported size said: a small
      // probe tells that apart from a file that grew, without doubling the
      // room of a large file for nothing.
      char probe[64];
      ssize_t got = read_some(fd, probe, sizeof probe);
      if (got < 0) return IoFailure::os(errno);
      if (got == 0) break;
      if (!contents.append(std::string_view(probe, static_cast<std::size_t>(got)))) {
        return IoFailure::kind_only(IoKind::OutOfMemory);
      }
      continue;
    }
    ssize_t got = read_some(fd, contents.free_space(), contents.free_size());
    if (got < 0) return IoFailure::os(errno);
    if (got == 0) break;
    contents.grew_by(static_cast<std::size_t>(got));
  }
  const std::size_t size = contents.size();
  return FileBytesAccess::adopt(contents.release(), size);
}

}  // namespace

Result<FileBytes, IoFailure> read_byte_file(const std::string& path) {
  Result<int, IoFailure> opened = open_for_reading(path);
  if (!opened) return std::move(opened.error());
  const detail::FileDescriptor fd(*opened);
  return read_to_end(fd.get());
}

Result<FileBytes, IoFailure> read_text_file(const std::string& path) {
  Result<FileBytes, IoFailure> bytes = read_byte_file(path);
  // A failed read is reported as such, never as the UTF-8 failure of a partial content.
  if (!bytes) return bytes;
  if (!is_valid_utf8(bytes->view())) return detail::invalid_utf8_failure();
  return bytes;
}

std::optional<IoFailure> detail::read_file_into(const std::string& path,
                                                const std::function<std::span<char>()>& room,
                                                const std::function<void(std::size_t)>& filled) {
  Result<int, IoFailure> opened = open_for_reading(path);
  if (!opened) return std::move(opened.error());
  const detail::FileDescriptor fd(*opened);
  for (;;) {
    const std::span<char> into = room();
    if (into.empty()) return std::nullopt;
    ssize_t got = read_some(fd.get(), into.data(), into.size());
    if (got < 0) return IoFailure::os(errno);
    if (got == 0) return std::nullopt;
    filled(static_cast<std::size_t>(got));
  }
}

std::optional<IoFailure> detail::read_file_blocks_while(
    const std::string& path, const std::function<bool(std::string_view)>& consume) {
  // One block, reserved once the file is open: a file that cannot be opened
  // is reported as such, never as a lack of memory.
  std::unique_ptr<char[], FreeBytes> block;
  bool out_of_memory = false;
  bool wanted = true;
  std::optional<IoFailure> failure = read_file_into(
      path,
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
  return detail::read_file_blocks_while(path, [&consume](std::string_view block) {
    consume(block);
    return true;
  });
}

}  // namespace talvane
