// Reading the members of evidence.
//
// The manifest and each action-log entry are read member by member through five
// operations that never fail: an absent member, or one holding another kind of
// value, gives a fixed default (the empty text, 0, the empty list, null,
// false), and the checks decide with that default.
//
// Example:
//   auto manifest = talvane::parse_json(text);
//   const talvane::JsonValue& authorship = talvane::member_of(manifest->root(), "authorship");
//   std::string_view root = talvane::text_or_empty(talvane::member_of(authorship, "chain_root"));
//   std::uint64_t count = talvane::unsigned_or_zero(talvane::member_of(authorship, "total_actions"));
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "talvane/file_rules.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"

namespace talvane {

// ---- Reading members ----------------------------------------------------

/// The member `name` of an object (exact key bytes), or null in every other case.
[[nodiscard]] const JsonValue& member_of(const JsonValue& value, std::string_view name) noexcept;
/// A string's characters; the empty text for every other kind.
[[nodiscard]] std::string_view text_or_empty(const JsonValue& value) noexcept;
/// A number of the unsigned class; 0 for every other kind and class.
[[nodiscard]] std::uint64_t unsigned_or_zero(const JsonValue& value) noexcept;
/// The string elements of an array, in order, other elements left out; empty for non-arrays.
[[nodiscard]] std::vector<std::string_view> strings_of(const JsonValue& value);
/// True only for the boolean false.
[[nodiscard]] bool is_false(const JsonValue& value) noexcept;

}  // namespace talvane
