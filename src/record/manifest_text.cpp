// Texts go through the canonical writer, so every escape is the one the reader
// reads back; only the layout between tokens differs from canonical text.
#include "record/manifest_text.hpp"

#include <string_view>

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

}  // namespace

std::string manifest_text(const ManifestClaims& claims) {
  // Written compactly first, then read and laid out: members come out in key order.
  std::string compact = R"({"authorship":{"action_log_hash":)";
  append_text(claims.action_log_hash, compact);
  compact += R"(,"chain_root":)";
  append_text(claims.chain_root, compact);
  compact += R"(,"chain_head":)";
  append_text(claims.chain_head, compact);
  compact += R"(,"total_actions":)" + std::to_string(claims.total_actions);
  compact += R"(,"stations_used":[)";
  for (std::size_t i = 0; i < claims.stations.size(); ++i) {
    if (i != 0) compact += ',';
    append_text(claims.stations[i], compact);
  }
  compact += R"(],"duration_seconds":)" + std::to_string(claims.duration_seconds);
  compact += R"(},"output":{"asset_hash":)";
  append_text(claims.asset_hash, compact);
  compact += R"(},"tool":{"name":)";
  append_text(claims.tool_name, compact);
  compact += R"(,"version":)";
  append_text(claims.tool_version, compact);
  compact += R"(,"ai_in_creation_path":)";
  compact += claims.no_ai_declared ? "false" : "true";
  compact += "}}";

  Result<JsonDocument, JsonError> manifest = parse_json(compact);
  if (!manifest) return compact + '\n';  // cannot happen: every text above went through the canonical writer
  std::string text;
  append_pretty(manifest->root(), 0, text);
  text += '\n';
  return text;
}

}  // namespace talvane::detail
