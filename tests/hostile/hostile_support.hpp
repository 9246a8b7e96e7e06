// What the hostile-input tests share: their evidence arguments, the shape of
// a complete report, and reading a report's lines back. The fixed texts and
// the fatal stop's shape are in tests/support.
//
// Large inputs are generated into a FixtureDirectory at test time and removed
// with it; nothing large is ever kept in the repository.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/address_sanitizer.hpp"
#include "support/fatal_stop_match.hpp"
#include "support/report_texts.hpp"
#include "support/run_verifier.hpp"

namespace talvane::testing {

/// The three arguments naming m, l and a, the file names every hostile fixture uses.
[[nodiscard]] std::vector<std::string> evidence_arguments();

/// A run that ended in a complete report with the status its verdict decides:
/// nothing on standard error, the report's last line the tool line.
[[nodiscard]] ::testing::AssertionResult is_complete_report(const RunResult& run);

/// The value a report line shows after its label, e.g. "true PASS" for
/// "chain_intact:"; nothing when the report has no such line.
[[nodiscard]] std::optional<std::string> report_value(std::string_view report, std::string_view label);

/// The number of entries the report's log input line shows.
[[nodiscard]] std::optional<std::uint64_t> reported_entries(std::string_view report);

/// `piece` repeated `count` times.
[[nodiscard]] std::string repeated(std::string_view piece, std::size_t count);

/// True in a build whose programs run under AddressSanitizer, where address
/// space limits cannot be used (its shadow memory alone exceeds them).
[[nodiscard]] constexpr bool under_address_sanitizer() noexcept {
#if TALVANE_ADDRESS_SANITIZER
  return true;
#else
  return false;
#endif
}

}  // namespace talvane::testing
