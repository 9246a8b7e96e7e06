/*
 * Builds a provenance manifest and a hash-chained action log in memory from a list of JSON entry
 * texts and an asset. Each entry is parsed, linked to the link before it, written out with that
 * link as its "hash" member, then parsed again so that the log digest covers the finished line.
 * The digests, the first and last link, the count and the stations then become manifest fields,
 * which are rendered to JSON last. Entries must be handled in log order, because each link depends
 * on the previous one. The rest writes a single entry's canonical text with its hash, and alters
 * one station in a finished log.
 */
#include "tools/evidence_builder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "tools/builder_internal.hpp"

namespace talvane::tools {

namespace {

// A JSON string literal for the manifest: the texts written here are the
// caller's own (station names may hold quotes or control characters), so
// they must read back as exactly the same characters.
void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass the test below
    // 0x20; as unsigned it is 195 and is copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0f]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_unsigned(std::uint64_t value, std::string& out) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. to_chars writes no
  // terminator, so the text is appended by its end pointer.
  char digits[20];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 20 digits always hold a 64-bit value
  out.append(digits, end);
}

// Writes no comma or line break after the member, since only the caller knows whether another one
// follows.
void append_text_member(std::string_view indent, std::string_view key, std::string_view value,
                        std::string& out) {
  out.append(indent);
  append_json_string(key, out);
  out.append(": ");
  append_json_string(value, out);
}

void append_unsigned_member(std::string_view indent, std::string_view key, std::uint64_t value,
                            std::string& out) {
  out.append(indent);
  append_json_string(key, out);
  out.append(": ");
  append_unsigned(value, out);
}

constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// The search is linear in the distinct stations seen so far, not in the entries, so a long log
// with few stations stays cheap.
void remember_station(std::string_view station, std::vector<std::string>& stations) {
  if (station.empty()) return;  // an entry without a station names none
  if (std::find(stations.begin(), stations.end(), station) == stations.end()) {
    stations.emplace_back(station);
  }
}

ManifestFields declared_fields(std::string log_hash, std::string chain_root,
                               std::string chain_head, std::uint64_t entry_count,
                               std::vector<std::string> stations, std::string asset_hash) {
  ManifestFields fields;
  fields.action_log_hash = std::move(log_hash);
  fields.chain_root = std::move(chain_root);
  fields.chain_head = std::move(chain_head);
  fields.total_actions = entry_count;
  fields.stations_used = std::move(stations);
  // Five entries at 3 seconds each declare 15 seconds.
  fields.duration_seconds = kSecondsPerAction * entry_count;
  fields.asset_hash = std::move(asset_hash);
  fields.ai_in_creation_path = false;
  fields.tool_name = kToolName;
  fields.tool_version = kToolVersion;
  return fields;
}

// The text depends on the fields alone, so a caller can change one field and render again; a
// manifest string made earlier does not follow the change.
std::string manifest_json(const ManifestFields& fields) {
  constexpr std::string_view kInner = "    ";
  std::string out = "{\n  \"authorship\": {\n";
  append_text_member(kInner, "action_log_hash", fields.action_log_hash, out);
  out.append(",\n");
  append_text_member(kInner, "chain_root", fields.chain_root, out);
  out.append(",\n");
  append_text_member(kInner, "chain_head", fields.chain_head, out);
  out.append(",\n");
  append_unsigned_member(kInner, "total_actions", fields.total_actions, out);
  out.append(",\n    \"stations_used\": [");
  for (std::size_t i = 0; i < fields.stations_used.size(); ++i) {
    // The separator goes before each station but the first, so an empty list gives [].
    if (i != 0) out.append(", ");
    append_json_string(fields.stations_used[i], out);
  }
  out.append("],\n");
  append_unsigned_member(kInner, "duration_seconds", fields.duration_seconds, out);
  out.append("\n  },\n  \"output\": {\n");
  append_text_member(kInner, "asset_hash", fields.asset_hash, out);
  out.append("\n  },\n  \"tool\": {\n");
  append_text_member(kInner, "name", fields.tool_name, out);
  out.append(",\n");
  append_text_member(kInner, "version", fields.tool_version, out);
  out.append(",\n    \"ai_in_creation_path\": ");
  out.append(fields.ai_in_creation_path ? "true" : "false");
  out.append("\n  }\n}\n");
  return out;
}

std::string entry_line(std::string_view entry_text, std::string_view link) {
  std::size_t close = entry_text.rfind('}');
  // make_evidence has already parsed its entry as an object, so this catches other callers' text
  // that has no closing brace.
  if (close == std::string_view::npos) {
    throw std::invalid_argument("entry text is not an object: " + std::string(entry_text));
  }
  // An object with no members takes the hash as its only member, without a comma.
  std::size_t last_token = entry_text.find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
  // For "{ }" the brace is at 2 and the last token before it is the opening brace at 0, so no
  // comma is written. For {"a":1} the last token is 1 and a comma is needed.
  bool empty_object = last_token != std::string_view::npos && entry_text[last_token] == '{';
  std::string line;
  // The 10 extra bytes are the comma, the quoted key, the colon and the link's two quotes.
  line.reserve(entry_text.size() + link.size() + 10);
  line.append(entry_text.substr(0, close));
  line.append(empty_object ? "\"hash\":\"" : ",\"hash\":\"");
  // The link goes in unescaped, so it must hold no quote, backslash or control character.
  line.append(link);
  line.push_back('"');
  line.append(entry_text.substr(close));
  return line;
}

void append_canonical_text_with_hash(const JsonValue& entry, std::string_view link,
                                     std::string& out) {
  // The members are held in key order, so "hash" goes before the first key
  // that sorts after it; keys and values keep their own canonical texts.
  constexpr std::string_view kHashKey = "hash";
  // Shared by both lambdas, so the comma is right whether the hash or a member comes first.
  bool first = true;
  bool hash_written = false;
  auto separate = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  auto write_hash = [&] {
    separate();
    out.append("\"hash\":\"");
    out.append(link);
    out.push_back('"');
    hash_written = true;
  };
  out.push_back('{');
  for (const JsonMember& member : entry.members()) {
    // With keys action_type, id and params, the hash is written just before id.
    if (!hash_written && member.key > kHashKey) write_hash();
    separate();
    append_canonical_text(JsonValue::borrowed_string(member.key), out);
    out.push_back(':');
    append_canonical_text(member.value, out);
  }
  // Reached when no key sorts after "hash", which includes an object without members.
  if (!hash_written) write_hash();
  out.push_back('}');
}

EvidenceSet make_evidence(const std::vector<std::string>& entries_without_hash, std::string asset,
                          std::string chain_root) {
  EvidenceSet set;
  std::vector<std::string> stations;
  JsonReader reader;
  Sha256 log_digest;
  // A copy, because chain_root itself is still needed for the manifest. With no entries the chain
  // head stays equal to the root.
  std::string link = chain_root;
  for (std::size_t i = 0; i < entries_without_hash.size(); ++i) {
    const std::string& text = entries_without_hash[i];
    auto entry = reader.read(text);
    if (!entry) {
      throw std::invalid_argument("entry " + std::to_string(i) + " is not JSON: " +
                                  error_description(entry.error()));
    }
    // A "hash" already present would leave the line with two members of that name.
    if (!(*entry)->is_object() || (*entry)->find("hash") != nullptr) {
      throw std::invalid_argument("entry " + std::to_string(i) +
                                  " is not an object without \"hash\": " + text);
    }
    remember_station(text_or_empty(member_of(**entry, "station")), stations);
    link = chain_link(link, **entry);

    // The log digest is taken the way a verifier takes it: over the line as
    // written, read back and rewritten as canonical text.
    std::string line = entry_line(text, link);
    auto written = reader.read(line);
    if (!written) {
      throw std::invalid_argument("entry " + std::to_string(i) + " cannot take a hash: " + line);
    }
    // The digest has line feeds only between entries, while the log also ends with one: for A and
    // B it covers A\nB, and the log holds A\nB\n.
    if (i != 0) log_digest.update("\n");
    log_digest.update(canonical_text(**written));
    set.log.append(line);
    set.log.push_back('\n');
  }
  // The asset is digested here, before it is moved into the set below.
  set.fields = declared_fields(log_digest.finish_text(), std::move(chain_root), std::move(link),
                               entries_without_hash.size(), std::move(stations), digest_text(asset));
  set.manifest = manifest_json(set.fields);
  set.asset = std::move(asset);
  return set;
}

EvidenceSet example_evidence() {
  std::vector<std::string> entries;
  for (std::uint64_t index = 0; index < 5; ++index) entries.push_back(realistic_entry(index, 1));
  return make_evidence(entries, tiny_png());
}

std::string with_station_changed(std::string_view log, std::size_t line_index) {
  std::string changed(log);
  std::size_t line_start = 0;
  // Each pass steps past one line feed, so index 2 takes two passes; a log with too few lines
  // leaves npos and ends in the exception below.
  for (std::size_t line = 0; line < line_index && line_start != std::string::npos; ++line) {
    line_start = changed.find('\n', line_start);
    if (line_start != std::string::npos) ++line_start;
  }
  std::size_t line_end = line_start == std::string::npos ? line_start : changed.find('\n', line_start);
  constexpr std::string_view kKey = "\"station\"";
  std::size_t key = line_start == std::string::npos ? line_start : changed.find(kKey, line_start);
  // The search runs on past the line's end, so a key found in a later line must be rejected here.
  // A last line without a line feed has npos as its end, which no found key reaches.
  if (key == std::string::npos || key >= line_end) {
    throw std::invalid_argument("log line " + std::to_string(line_index) + " has no station");
  }
  std::size_t value = changed.find_first_not_of(" \t:", key + kKey.size());
  if (value == std::string::npos || value + 1 >= line_end || changed[value] != '"' ||
      !is_ascii_letter(changed[value + 1])) {
    throw std::invalid_argument("log line " + std::to_string(line_index) +
                                " has no station starting with a letter");
  }
  // ASCII cases differ only in bit 0x20, so i (0x69) becomes I (0x49). The length and the stored
  // "hash" stay as they were.
  changed[value + 1] = static_cast<char>(changed[value + 1] ^ 0x20);  // flip ASCII case
  return changed;
}

}  // namespace talvane::tools
