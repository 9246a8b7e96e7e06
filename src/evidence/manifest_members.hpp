// The manifest's members, by the names they have in the file: one table that
// the checks read claims by and a seal writes them by, so the two cannot drift.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvane::detail {

/// Each claim a manifest makes.
enum class ManifestField : std::uint8_t {
  ActionLogHash,
  ChainRoot,
  ChainHead,
  TotalActions,
  StationsUsed,
  DurationSeconds,
  AssetHash,
  ToolName,
  ToolVersion,
  AiInCreationPath,
};

/// Where a claim stands: the member `name` of the top-level object `group`.
struct ManifestMember {
  ManifestField field;
  std::string_view group;
  std::string_view name;
};

/// Every claim, one row each, in the order of ManifestField, each group's members together.
inline constexpr std::array<ManifestMember, 10> kManifestMembers = {{
    {ManifestField::ActionLogHash, "authorship", "action_log_hash"},
    {ManifestField::ChainRoot, "authorship", "chain_root"},
    {ManifestField::ChainHead, "authorship", "chain_head"},
    {ManifestField::TotalActions, "authorship", "total_actions"},
    {ManifestField::StationsUsed, "authorship", "stations_used"},
    {ManifestField::DurationSeconds, "authorship", "duration_seconds"},
    {ManifestField::AssetHash, "output", "asset_hash"},
    {ManifestField::ToolName, "tool", "name"},
    {ManifestField::ToolVersion, "tool", "version"},
    {ManifestField::AiInCreationPath, "tool", "ai_in_creation_path"},
}};

/// The row of `field`.
[[nodiscard]] constexpr const ManifestMember& manifest_member(ManifestField field) noexcept {
  return kManifestMembers[static_cast<std::size_t>(field)];
}

static_assert([] {
  for (std::size_t i = 0; i < kManifestMembers.size(); ++i) {
    if (static_cast<std::size_t>(kManifestMembers[i].field) != i) return false;
  }
  return true;
}(), "the rows follow the order of ManifestField");

}  // namespace talvane::detail
