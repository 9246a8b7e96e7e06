// The one read loop: whatever reads a descriptor, a file or a pipe, reads it here.
//
// A read may return fewer bytes than asked and may be interrupted before it
// returns any; the functions below continue both, so their callers see only
// bytes, the end of the input, or a real failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace talvane::detail {

/// One read(2) of up to `count` bytes (at most 1 GiB at once), repeated when a
/// signal interrupts it: the bytes read, 0 at the end of the input, or -1 with
/// errno set.
[[nodiscard]] ssize_t read_some(int fd, char* into, std::size_t count) noexcept;

/// The same at `offset` of a file (pread(2)), leaving its position alone.
[[nodiscard]] ssize_t read_some_at(int fd, char* into, std::size_t count, std::uint64_t offset) noexcept;

/// Reads `fd` from where it stands to its end into `block`, handing what each
/// read gave to `consume`, until the input ends or `consume` gives false.
/// 0, or the errno of the read that failed.
[[nodiscard]] int read_blocks(int fd, std::span<char> block, const std::function<bool(std::string_view)>& consume);

/// The same from `offset` of a file, with pread(2): the descriptor's position
/// (and an O_APPEND writer's) is left alone.
[[nodiscard]] int read_blocks_at(int fd, std::uint64_t offset, std::span<char> block,
                                 const std::function<bool(std::string_view)>& consume);

/// Reads exactly `size` bytes at `offset` into `out`: 0, the errno, or EIO
/// when the file ends first.
[[nodiscard]] int read_exactly_at(int fd, std::uint64_t offset, std::size_t size, char* out) noexcept;

}  // namespace talvane::detail
