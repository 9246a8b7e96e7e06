#include <string>
#include <string_view>

#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"

namespace talvane {

ManifestClaims read_manifest_claims(const JsonValue& manifest) {
  // Each group is read once; member_of gives null for a group that is absent
  // or not an object, so every claim inside it takes its default.
  const JsonValue& authorship = member_of(manifest, "authorship");
  const JsonValue& output = member_of(manifest, "output");
  const JsonValue& tool = member_of(manifest, "tool");

  ManifestClaims claims;
  claims.action_log_hash = text_or_empty(member_of(authorship, "action_log_hash"));
  claims.chain_root = text_or_empty(member_of(authorship, "chain_root"));
  claims.chain_head = text_or_empty(member_of(authorship, "chain_head"));
  claims.total_actions = unsigned_or_zero(member_of(authorship, "total_actions"));
  for (std::string_view station : strings_of(member_of(authorship, "stations_used"))) {
    claims.stations.emplace_back(station);
  }
  claims.duration_seconds = unsigned_or_zero(member_of(authorship, "duration_seconds"));
  claims.asset_hash = text_or_empty(member_of(output, "asset_hash"));
  const JsonValue& ai = member_of(tool, "ai_in_creation_path");
  claims.no_ai_declared = is_false(ai);
  // member_of gives null for an absent member too; only a member that is there has a text.
  if (tool.kind() == JsonKind::Object && tool.find("ai_in_creation_path") != nullptr) {
    claims.ai_in_creation_path = canonical_text(ai);
  }
  claims.tool_name = text_or_empty(member_of(tool, "name"));
  claims.tool_version = text_or_empty(member_of(tool, "version"));
  return claims;
}

}  // namespace talvane
