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
  for (const std::string_view pattern : patterns) {
    if (pattern.starts_with('!')) {
      if (matches_pattern(name, pattern.substr(1))) return false;
    } else if (matches_pattern(name, pattern)) {
      matched = true;
    }
  }
  return matched;
}

std::vector<std::string_view> split_pattern_list(std::string_view list) {
  std::vector<std::string_view> patterns;
  for (;;) {
    const std::size_t comma = list.find(',');
    patterns.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return patterns;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace talvane::detail
