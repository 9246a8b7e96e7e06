// What the hostile-input tests share: the fixed texts a run shows, the shape
// of a fatal stop, and reading a report's lines back.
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

#include "support/run_verifier.hpp"

namespace talvane::testing {

inline constexpr std::string_view kBanner =
    "============================================================\n"
    "Talvane Provenance Verifier\n"
    "============================================================\n";
inline constexpr std::string_view kNote =
    "note: run with TALVANE_BACKTRACE=1 in the environment to display a backtrace\n";
inline constexpr std::string_view kUsage =
    "Usage: talvane-verify --manifest provenance.json --log actions.jsonl --asset sprite.png\n";
inline constexpr std::string_view kVerifiedLine = "  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\n";
inline constexpr std::string_view kFailedLine = "  >>> FAILED \xE2\x80\x94 Evidence chain broken\n";

/// The three arguments naming m, l and a, the file names every hostile fixture uses.
[[nodiscard]] std::vector<std::string> evidence_arguments();

/// A run that ended in a fatal stop asked for at `place` (a source path) with
/// exactly `message`: status 101, no signal, and on standard error a line feed,
/// the header naming the child's thread and `place`, the message and the note.
[[nodiscard]] ::testing::AssertionResult is_fatal_stop(const RunResult& run, std::string_view message,
                                                       std::string_view place = "src/bin/verify.cpp");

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
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace talvane::testing
