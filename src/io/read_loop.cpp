/*
 * Everything here reads through read_some or read_some_at, which retry interrupted calls and cap
 * the count. The block readers share one loop, where an optional offset selects pread. Failures
 * leave those two in errno, while the functions built on them return the code.
 */
#include "io/read_loop.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "io/interrupted_call.hpp"

namespace talvane::detail {
namespace {

// One read(2) asks for at most this much; larger counts are not portable.
constexpr std::size_t kMaxReadCount = std::size_t{1} << 30;

[[nodiscard]] constexpr std::size_t capped(std::size_t count) noexcept {
  // A capped request comes back short and the loops ask again, so 3 GiB takes at least three
  // reads.
  return count > kMaxReadCount ? kMaxReadCount : count;
}

// Reads blocks from `offset` with pread, or from the current position with read when there is none.
[[nodiscard]] int read_blocks_from(int fd, std::optional<std::uint64_t> offset, std::span<char> block,
                                   const std::function<bool(std::string_view)>& consume) {
  for (;;) {
    // `block` must not be empty: a read of zero bytes returns 0, which passes for the end.
    const ssize_t got = offset ? read_some_at(fd, block.data(), block.size(), *offset)
                               : read_some(fd, block.data(), block.size());
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (offset) *offset += static_cast<std::uint64_t>(got);
    // Stopping early also gives 0, and the next read overwrites the bytes `consume` was shown.
    if (!consume(std::string_view(block.data(), static_cast<std::size_t>(got)))) return 0;
  }
}

}  // namespace

ssize_t read_some(int fd, char* into, std::size_t count) noexcept {
  return retry_interrupted([&]() noexcept { return ::read(fd, into, capped(count)); });
}

ssize_t read_some_at(int fd, char* into, std::size_t count, std::uint64_t offset) noexcept {
  return retry_interrupted([&]() noexcept { return ::pread(fd, into, capped(count), static_cast<off_t>(offset)); });
}

int read_blocks(int fd, std::span<char> block, const std::function<bool(std::string_view)>& consume) {
  return read_blocks_from(fd, std::nullopt, block, consume);
}

int read_blocks_at(int fd, std::uint64_t offset, std::span<char> block,
                   const std::function<bool(std::string_view)>& consume) {
  return read_blocks_from(fd, offset, block, consume);
}

int read_exactly_at(int fd, std::uint64_t offset, std::size_t size, char* out) noexcept {
  while (size != 0) {
    const ssize_t got = read_some_at(fd, out, size, offset);
    if (got < 0) return errno;
    // A read of 0 sets no errno, so EIO is supplied; `out` may then be partly filled.
    if (got == 0) return EIO;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace talvane::detail
