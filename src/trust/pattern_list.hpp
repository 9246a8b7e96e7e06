// The pattern lists of an allowed-signers file: the principals a key may sign
// as and the namespaces it may sign in are comma-separated patterns, where `*`
// stands for any run of characters, `?` for any one character and a leading
// `!` negates a pattern. A name matches a list when a pattern matches it and
// no negated pattern does; a list of negated patterns alone matches nothing.
// A list holding a pattern longer than kLongestPattern (its `!` not counted)
// matches nothing at all, as ssh-keygen, which reads each pattern into a
// fixed buffer, matches nothing then: a key is never vouched for here on a
// line that ssh-keygen would not vouch for it on.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvane::detail {

/// The longest pattern a list may hold and still match anything, in bytes.
inline constexpr std::size_t kLongestPattern = 1022;

/// True when `name` matches the one pattern `pattern` (no commas, no `!`).
[[nodiscard]] bool matches_pattern(std::string_view name, std::string_view pattern) noexcept;

/// True when `name` matches the list of `patterns`, as described above.
[[nodiscard]] bool matches_pattern_list(std::string_view name, const std::vector<std::string_view>& patterns) noexcept;

/// The patterns of a comma-separated list, in order: "a,,b" holds an empty
/// pattern, "a," does not (nor does the empty list hold any).
[[nodiscard]] std::vector<std::string_view> split_pattern_list(std::string_view list);

}  // namespace talvane::detail
