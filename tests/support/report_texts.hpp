// The fixed texts of talvane-verify's output that tests compare against: the
// banner, the verdict lines, the usage line and the fatal stop's closing note.
#pragma once

#include <string_view>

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

}  // namespace talvane::testing
