// The four bytes JSON allows between tokens, one test for the reader and the
// canonical rewriter alike, so that both skip the same bytes.
#pragma once

#include <cstdint>

namespace talvane::detail {

/// Space, line feed, carriage return or tab: one bit test.
[[nodiscard]] constexpr bool is_json_whitespace(char c) noexcept {
  constexpr std::uint64_t kWhitespace = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\n') |
                                        (std::uint64_t{1} << '\r') | (std::uint64_t{1} << '\t');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kWhitespace >> byte) & 1) != 0;
}

}  // namespace talvane::detail
