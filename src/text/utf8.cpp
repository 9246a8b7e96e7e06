#include "talvane/utf8.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvane {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

[[nodiscard]] constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

[[nodiscard]] constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

[[nodiscard]] std::uint64_t load_word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Skips ASCII at the start of [p, end), sixteen bytes per step, and returns the
// first byte that is not ASCII or a position a few bytes before it.
[[nodiscard]] const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) noexcept {
  while (end - p >= 16) {
    std::uint64_t low = load_word(p) & kHighBits;
    std::uint64_t high = load_word(p + 8) & kHighBits;
    if ((low | high) != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return low != 0 ? p + std::countr_zero(low) / 8 : p + 8 + std::countr_zero(high) / 8;
      } else {
        return p;
      }
    }
    p += 16;
  }
  return p;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p != end) {
    p = skip_ascii(p, end);
    if (p == end) break;
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The ranges of RFC 3629: the second byte's range shuts out overlong
    // forms (after E0, F0), surrogates (after ED) and values past U+10FFFF
    // (after F4).
    if (lead < 0xC2) return false;  // a stray continuation byte, or an overlong two-byte form
    if (lead < 0xE0) {
      if (end - p < 2 || !is_continuation(p[1])) return false;
      p += 2;
    } else if (lead < 0xF0) {
      if (end - p < 3) return false;
      unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      if (!in_range(p[1], low, high) || !is_continuation(p[2])) return false;
      p += 3;
    } else if (lead < 0xF5) {
      if (end - p < 4) return false;
      unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      if (!in_range(p[1], low, high) || !is_continuation(p[2]) || !is_continuation(p[3])) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace talvane
