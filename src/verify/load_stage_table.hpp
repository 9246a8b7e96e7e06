// The loading steps of a verification, one row each, in the order they run.
//
// A row gives the fixed context message talvane-verify's fatal stop opens with
// (context_message) and the snake_case name inspect's JSON gives the step.
//
// Example:
//   load_stage_row(LoadStage::ReadLog).name;  // "read_log"
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "talvane/verify.hpp"

namespace talvane {

struct LoadStageRow {
  LoadStage stage;
  std::string_view context;  ///< e.g. "Failed to read manifest"
  std::string_view name;     ///< e.g. "read_manifest"
};

inline constexpr std::array<LoadStageRow, 6> kLoadStageTable{{
    {LoadStage::ReadManifest, "Failed to read manifest", "read_manifest"},
    {LoadStage::ParseManifest, "Invalid manifest JSON", "parse_manifest"},
    {LoadStage::ReadLog, "Failed to read action log", "read_log"},
    {LoadStage::ReadAsset, "Failed to read asset", "read_asset"},
    {LoadStage::ParseLogEntry, "Invalid action log entry", "parse_log_entry"},
    {LoadStage::ComputeDigest, "Failed to compute digest", "compute_digest"},
}};

/// The row of a loading step.
[[nodiscard]] constexpr const LoadStageRow& load_stage_row(LoadStage stage) noexcept {
  return kLoadStageTable[static_cast<std::size_t>(stage)];
}

namespace detail {
[[nodiscard]] constexpr bool stages_in_order() noexcept {
  for (std::size_t i = 0; i < kLoadStageTable.size(); ++i) {
    if (static_cast<std::size_t>(kLoadStageTable[i].stage) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::stages_in_order(), "each loading step's row sits at its LoadStage");

}  // namespace talvane
