// Texts go through the canonical writer, so every escape is the one the reader
// reads back; only the layout between tokens differs from canonical text.
#include "record/manifest_text.hpp"

#include <string_view>

#include "evidence/manifest_members.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {
namespace {

void append_text(std::string_view text, std::string& out) { append_canonical_text(JsonValue::borrowed_string(text), out); }

void append_indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// `value` laid out with one member or element per line.
void append_pretty(const JsonValue& value, int depth, std::string& out) {
  if (value.is_array() && !value.elements().empty()) {
    out += "[\n";
    bool first = true;
    for (const JsonValue& element : value.elements()) {
      if (!first) out += ",\n";
      first = false;
      append_indent(depth + 1, out);
      append_pretty(element, depth + 1, out);
    }
    out += '\n';
    append_indent(depth, out);
    out += ']';
  } else if (value.is_object() && !value.members().empty()) {
    out += "{\n";
    bool first = true;
    for (const JsonMember& member : value.members()) {
      if (!first) out += ",\n";
      first = false;
      append_indent(depth + 1, out);
      append_text(member.key, out);
      out += ": ";
      append_pretty(member.value, depth + 1, out);
    }
    out += '\n';
    append_indent(depth, out);
    out += '}';
  } else {
    append_canonical_text(value, out);
  }
}

// The value of one claim, as JSON text.
void append_claim(const ManifestClaims& claims, ManifestField field, std::string& out) {
  switch (field) {
    case ManifestField::ActionLogHash: return append_text(claims.action_log_hash, out);
    case ManifestField::ChainRoot: return append_text(claims.chain_root, out);
    case ManifestField::ChainHead: return append_text(claims.chain_head, out);
    case ManifestField::TotalActions: out += std::to_string(claims.total_actions); return;
    case ManifestField::StationsUsed:
      out += '[';
      for (std::size_t i = 0; i < claims.stations.size(); ++i) {
        if (i != 0) out += ',';
        append_text(claims.stations[i], out);
      }
      out += ']';
      return;
    case ManifestField::DurationSeconds: out += std::to_string(claims.duration_seconds); return;
    case ManifestField::AssetHash: return append_text(claims.asset_hash, out);
    case ManifestField::ToolName: return append_text(claims.tool_name, out);
    case ManifestField::ToolVersion: return append_text(claims.tool_version, out);
    case ManifestField::AiInCreationPath: out += claims.no_ai_declared ? "false" : "true"; return;
  }
}

}  // namespace

std::string manifest_text(const ManifestClaims& claims) {
  // Written compactly first, member by member of the table the checks read
  // by, then read and laid out: members come out in key order.
  std::string compact = "{";
  std::string_view group;
  for (const ManifestMember& member : kManifestMembers) {
    if (member.group != group) {
      if (!group.empty()) compact += "},";
      append_text(member.group, compact);
      compact += ":{";
      group = member.group;
    } else {
      compact += ',';
    }
    append_text(member.name, compact);
    compact += ':';
    append_claim(claims, member.field, compact);
  }
  compact += "}}";

  Result<JsonDocument, JsonError> manifest = parse_json(compact);
  if (!manifest) return compact + '\n';  // cannot happen: every text above went through the canonical writer
  std::string text;
  append_pretty(manifest->root(), 0, text);
  text += '\n';
  return text;
}

}  // namespace talvane::detail
