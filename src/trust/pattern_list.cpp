#include "trust/pattern_list.hpp"

namespace talvane::detail {

bool matches_pattern(std::string_view name, std::string_view pattern) noexcept {
  // Greedy matching with one backtrack point: the last `*` seen and where it
  // began to match. Linear in practice, never recursive, whatever the pattern.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matches_pattern_list(std::string_view name, const std::vector<std::string_view>& patterns) noexcept {
  bool matched = false;
  for (std::string_view pattern : patterns) {
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (pattern.size() > kLongestPattern) return false;
    if (!matches_pattern(name, pattern)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

std::vector<std::string_view> split_pattern_list(std::string_view list) {
  std::vector<std::string_view> patterns;
  // Each pattern ends at a comma or at the end of the list; a comma at the
  // very end starts no pattern after it.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    patterns.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
    if (list.empty()) break;
  }
  return patterns;
}

}  // namespace talvane::detail
