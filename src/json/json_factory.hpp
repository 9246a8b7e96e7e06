// Making strings, arrays and objects whose storage lives in an arena.
//
// The reader builds documents through these; tests and tools use them to make
// values without writing JSON text first.
#pragma once

#include <span>
#include <string_view>

#include "json/arena.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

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
};

/// Gives `document` the storage and the root of a finished read.
struct JsonDocumentAccess {
  static Arena& arena(JsonDocument& document);
  static void set_root(JsonDocument& document, JsonValue root);
};

}  // namespace talvane::detail
