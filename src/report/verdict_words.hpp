// The words for a set's verdict, one row per verdict: the word a person reads
// (the text's verdict line, the page's headline and title) and the name a
// program reads (the JSON line's "verdict", the page's style class). Every
// writer takes its words from here, so no output can name a verdict another way.
//
// Example:
//   std::cout << verdict_words(verdict_of(outcome)).word;  // "FAILED"
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "report/set_outcome.hpp"

namespace talvane::report {

/// The words of one verdict.
struct VerdictWords {
  Verdict verdict;
  std::string_view word;  ///< for people: "VERIFIED", "FAILED", "UNREADABLE"
  std::string_view name;  ///< for programs: "verified", "failed", "unreadable"
};

/// One row per verdict, at its Verdict's value.
inline constexpr std::array<VerdictWords, 3> kVerdictWords{{
    {Verdict::Verified, "VERIFIED", "verified"},
    {Verdict::Failed, "FAILED", "failed"},
    {Verdict::Unreadable, "UNREADABLE", "unreadable"},
}};

/// The words of `verdict`.
[[nodiscard]] constexpr const VerdictWords& verdict_words(Verdict verdict) noexcept {
  return kVerdictWords[static_cast<std::size_t>(verdict)];
}

/// The length of the longest word, to which the text pads its verdict column.
inline constexpr std::size_t kVerdictWordWidth =
    std::max_element(kVerdictWords.begin(), kVerdictWords.end(), [](const VerdictWords& a, const VerdictWords& b) {
      return a.word.size() < b.word.size();
    })->word.size();

static_assert(
    [] {
      for (std::size_t i = 0; i < kVerdictWords.size(); ++i) {
        if (static_cast<std::size_t>(kVerdictWords[i].verdict) != i) return false;
      }
      return true;
    }(),
    "each verdict's row sits at its Verdict");

}  // namespace talvane::report
