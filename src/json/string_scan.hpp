// Finding where a run of plain string content ends.
//
// Most strings in the evidence (ids, timestamps, digests, station names) hold
// no escapes, so the reader looks for the first byte that needs attention (a
// closing quote, a backslash or a control byte) and copies everything before it
// as one run. The word-at-a-time scan looks at eight bytes per step; the plain
// scan beside it is the definition it must agree with. The canonical rewriter
// copies such a run to its output while it looks for the end, sixteen bytes per
// step; both of its ways must find the same end as the plain scan.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// Where copy_plain_run stopped, and whether the copied run holds a byte of a
/// non-ASCII character (whose UTF-8 the caller may then have to check).
struct CopiedRun {
  const char* end;
  bool non_ascii;
};

/// Copies the plain run at the start of [p, end) to `out` and finds its end, the
/// same byte as find_run_end_bytewise finds, eight bytes per word. It copies
/// sixteen bytes of the text at a time ahead of the search, so it may write
/// past the run, though never more bytes than [p, end) holds: `out` must have
/// room for end - p bytes.
[[nodiscard]] inline CopiedRun copy_plain_run_words(const char* p, const char* end, char* out) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::uint64_t high = 0;
  if constexpr (std::endian::native == std::endian::little) {
    auto bytes_below = [](std::uint64_t word, std::uint64_t n) { return (word - kOnes * n) & ~word & kHighBits; };
    auto marks_of = [&](std::uint64_t word) {
      return bytes_below(word ^ (kOnes * '"'), 1) | bytes_below(word ^ (kOnes * '\\'), 1) | bytes_below(word, 0x20);
    };
    // The high bits of the bytes below the lowest mark, which is exact.
    auto high_below = [](std::uint64_t word, std::uint64_t marks) {
      return word & kHighBits & ((marks & (0 - marks)) - 1);
    };
    while (end - p >= 16) {
      std::uint64_t low_word;
      std::uint64_t high_word;
      std::memcpy(&low_word, p, sizeof low_word);
      std::memcpy(&high_word, p + 8, sizeof high_word);
      std::memcpy(out, p, 16);
      const std::uint64_t low_marks = marks_of(low_word);
      if (low_marks != 0) {
        high |= high_below(low_word, low_marks);
        return {p + std::countr_zero(low_marks) / 8, high != 0};
      }
      const std::uint64_t high_marks = marks_of(high_word);
      if (high_marks != 0) {
        high |= (low_word & kHighBits) | high_below(high_word, high_marks);
        return {p + 8 + std::countr_zero(high_marks) / 8, high != 0};
      }
      high |= (low_word | high_word) & kHighBits;
      p += 16;
      out += 16;
    }
  }
  for (; p != end && !ends_plain_run(*p); ++p) {
    high |= static_cast<unsigned char>(*p) & 0x80u;
    *out++ = *p;
  }
  return {p, high != 0};
}

/// The same as copy_plain_run_words, with the processor's 16-byte vector
/// compares where it has them (every x86-64 processor does).
[[nodiscard]] inline CopiedRun copy_plain_run(const char* p, const char* end, char* out) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  unsigned high = 0;  // bytes of non-ASCII characters seen in whole steps
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    // A byte is at most 0x1F exactly when the unsigned maximum with 0x1F is 0x1F.
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control));
    const auto mark_bits = static_cast<unsigned>(_mm_movemask_epi8(marks));
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mark_bits != 0) {
      const int stop = std::countr_zero(mark_bits);
      return {p + stop, (high | (high_bits & ((1u << stop) - 1))) != 0};
    }
    high |= high_bits;
    p += 16;
    out += 16;
  }
  const CopiedRun rest = copy_plain_run_words(p, end, out);
  return {rest.end, rest.non_ascii || high != 0};
#else
  return copy_plain_run_words(p, end, out);
#endif
}

}  // namespace talvane::detail
