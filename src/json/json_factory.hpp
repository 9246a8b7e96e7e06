// Making strings, arrays and objects whose storage lives in an arena.
//
// The reader builds documents through these; tests and tools use them to make
// values without writing JSON text first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "json/arena.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// The order of object members: the keys' UTF-8 bytes compared as unsigned
/// values, a prefix first. Keys are short and mostly differ in their first
/// bytes, which are compared without a library call; a long shared prefix
/// (a hostile object's keys) is compared by memcmp, which takes it in wide steps.
[[nodiscard]] inline bool key_less(std::string_view a, std::string_view b) noexcept {
  constexpr std::size_t kBytesByHand = 8;
  const std::size_t common = std::min(a.size(), b.size());
  const std::size_t by_hand = std::min(common, kBytesByHand);
  for (std::size_t i = 0; i < by_hand; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  if (common > by_hand) {
    const int order = std::memcmp(a.data() + by_hand, b.data() + by_hand, common - by_hand);
    if (order != 0) return order < 0;
  }
  return a.size() < b.size();
}

struct JsonFactory {
  /// A string holding a copy of `utf8`.
  [[nodiscard]] static JsonValue string(Arena& arena, std::string_view utf8);
  /// An array holding copies of `elements`, in order.
  [[nodiscard]] static JsonValue array(Arena& arena, std::span<const JsonValue> elements);
  /// An object of `members` in the order the text gave them. They are put in
  /// ascending order of key bytes; of members with equal keys the one given
  /// last is kept. Keys are not copied: they must live as long as the arena
  /// (copy_text them first when they do not). `members` is reordered in place.
  [[nodiscard]] static JsonValue object(Arena& arena, std::span<JsonMember> members);
  /// Copies `text` into the arena.
  [[nodiscard]] static std::string_view copy_text(Arena& arena, std::string_view text);

  /// A number of the floating class holding `value`, read from the decimal
  /// `significand` × 10^`exponent` (significand 1 to 2^53 - 1, exponent -22 to
  /// 22). The decimal is kept beside the double, where a number has room to
  /// spare, so that its canonical text can be written from the digits the
  /// text gave (write_float_text_from_decimal checks they may be).
  [[nodiscard]] static JsonValue floating_from_decimal(double value, std::uint64_t significand,
                                                       std::int32_t exponent) noexcept;
  /// The decimal kept by floating_from_decimal; false for every other value.
  [[nodiscard]] static bool decimal_of(const JsonValue& number, std::uint64_t& significand,
                                       std::int32_t& exponent) noexcept;
};

/// Gives `document` the storage and the root of a finished read.
struct JsonDocumentAccess {
  static Arena& arena(JsonDocument& document);
  static void set_root(JsonDocument& document, JsonValue root);
};

}  // namespace talvane::detail
