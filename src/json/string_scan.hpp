// Finding where a run of plain string content ends.
//
// Most strings in the evidence (ids, timestamps, digests, station names) hold
// no escapes, so the reader looks for the first byte that needs attention (a
// closing quote, a backslash or a control byte) and copies everything before it
// as one run. The word-at-a-time scan looks at eight bytes per step; the plain
// scan beside it is the definition it must agree with.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace talvane::detail {

/// True for the bytes that end a plain run inside a string.
[[nodiscard]] constexpr bool ends_plain_run(char c) noexcept {
  auto byte = static_cast<unsigned char>(c);
  return byte == '"' || byte == '\\' || byte < 0x20;
}

/// The first byte in [p, end) that ends a plain run, or `end`; one byte at a time.
[[nodiscard]] inline const char* find_run_end_bytewise(const char* p, const char* end) noexcept {
  while (p != end && !ends_plain_run(*p)) ++p;
  return p;
}

/// The same answer as find_run_end_bytewise, eight bytes per step.
[[nodiscard]] inline const char* find_run_end(const char* p, const char* end) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    // For each byte below n, sets its high bit. Borrows may mark bytes above a
    // true match as well, but never below one, so the lowest mark is exact.
    auto bytes_below = [](std::uint64_t word, std::uint64_t n) { return (word - kOnes * n) & ~word & kHighBits; };
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t marks = bytes_below(word ^ (kOnes * '"'), 1) | bytes_below(word ^ (kOnes * '\\'), 1) |
                            bytes_below(word, 0x20);
      if (marks != 0) return p + std::countr_zero(marks) / 8;
      p += 8;
    }
  }
  return find_run_end_bytewise(p, end);
}

}  // namespace talvane::detail
