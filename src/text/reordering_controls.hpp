// The controls that reorder the text around them: the embeddings and
// overrides (U+202A-U+202E) and the isolates (U+2066-U+2069). Shown as they
// are, "\u{202e}evil" reads as "live", so every text shown to a person writes
// them as escapes instead.
#pragma once

namespace talvane::detail {

/// Whether `c` is an embedding, override or isolate control.
[[nodiscard]] constexpr bool is_reordering_control(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace talvane::detail
