#include <string>
#include <string_view>

#include "evidence/manifest_members.hpp"
#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"

namespace talvane {

ManifestClaims read_manifest_claims(const JsonValue& manifest) {
  // member_of gives null for a group that is absent or not an object, so
  // every claim inside it takes its default.
  const auto claim = [&manifest](detail::ManifestField field) -> const JsonValue& {
    const detail::ManifestMember& member = detail::manifest_member(field);
    return member_of(member_of(manifest, member.group), member.name);
  };
  using detail::ManifestField;
  ManifestClaims claims;
  claims.action_log_hash = text_or_empty(claim(ManifestField::ActionLogHash));
  claims.chain_root = text_or_empty(claim(ManifestField::ChainRoot));
  claims.chain_head = text_or_empty(claim(ManifestField::ChainHead));
  claims.total_actions = unsigned_or_zero(claim(ManifestField::TotalActions));
  for (std::string_view station : strings_of(claim(ManifestField::StationsUsed))) {
    claims.stations.emplace_back(station);
  }
  claims.duration_seconds = unsigned_or_zero(claim(ManifestField::DurationSeconds));
  claims.asset_hash = text_or_empty(claim(ManifestField::AssetHash));
  const detail::ManifestMember& ai_member = detail::manifest_member(ManifestField::AiInCreationPath);
  const JsonValue& tool = member_of(manifest, ai_member.group);
  const JsonValue& ai = member_of(tool, ai_member.name);
  claims.no_ai_declared = is_false(ai);
  // member_of gives null for an absent member too; only a member that is there has a text.
  if (tool.kind() == JsonKind::Object && tool.find(ai_member.name) != nullptr) {
    claims.ai_in_creation_path = canonical_text(ai);
  }
  claims.tool_name = text_or_empty(claim(ManifestField::ToolName));
  claims.tool_version = text_or_empty(claim(ManifestField::ToolVersion));
  return claims;
}

}  // namespace talvane
