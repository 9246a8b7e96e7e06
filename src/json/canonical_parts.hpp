// Pieces of the canonical text writer that other fast paths share with it.
//
// The chain walk needs the canonical text of an entry's params, and the log
// digest needs the canonical text of the whole entry, which holds the params
// text unchanged after "params": so the entry is written once and the params
// text is taken from it instead of being written a second time. Number texts
// are written by one function wherever canonical text is made, so that every
// way of making it gives the same bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/json.hpp"

namespace talvane::detail {

/// Where a piece of text lies in a buffer, as byte offsets.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Appends the canonical text of `value` to `out` exactly as
/// append_canonical_text does, and gives where the canonical text of the value
/// of its member `key` lies in `out`; nullopt when `value` is no object or has
/// no such member.
[[nodiscard]] std::optional<TextSpan> append_canonical_text_locating(const JsonValue& value, std::string_view key,
                                                                     std::string& out);

/// The longest number text: "-1.7976931348623157e+308" and the integers' 20 digits and sign fit.
inline constexpr std::size_t kMaxNumberText = 24;

/// Writes the canonical text of `number` (a number value) at `out`, which has
/// room for kMaxNumberText bytes, and returns the end of what it wrote.
[[nodiscard]] char* write_number_text(const JsonValue& number, char* out) noexcept;

}  // namespace talvane::detail
