// The pattern lists of an allowed-signers file: the principals a key may sign
// as and the namespaces it may sign in are comma-separated patterns, where `*`
// stands for any run of characters, `?` for any one character and a leading
// `!` negates a pattern. A name matches a list when a pattern matches it and
// no negated pattern does; a list of negated patterns alone matches nothing.
#pragma once

#include <string_view>
#include <vector>

namespace talvane::detail {

/// True when `name` matches the one pattern `pattern` (no commas, no `!`).
[[nodiscard]] bool matches_pattern(std::string_view name, std::string_view pattern) noexcept;

/// True when `name` matches the list of `patterns`, as described above.
[[nodiscard]] bool matches_pattern_list(std::string_view name, const std::vector<std::string_view>& patterns) noexcept;

/// The patterns of a comma-separated list, in order.
[[nodiscard]] std::vector<std::string_view> split_pattern_list(std::string_view list);

}  // namespace talvane::detail
