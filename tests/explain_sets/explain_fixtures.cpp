/*
 * Builds small evidence sets, writes them into a fixture directory, runs `talvane inspect` on them
 * and reads its output back. A set lives in memory as log text, manifest text, asset bytes and the
 * declared fields; a test changes it there, then write_set puts the files where inspect_set runs
 * the program. The manifest text is made from the fields, so a changed field shows only once
 * manifest_json has run again.
 */
#include "explain_sets/explain_fixtures.hpp"

#include <stdexcept>

#include "talvane/digest.hpp"

namespace talvane::testing {

std::vector<std::string> sample_entries() {
  return {
      R"({"id":"e1","timestamp":"2024-05-01T10:00:00Z","station":"ink","action_type":"stroke","params":{"size":3}})",
      R"({"id":"e2","timestamp":"2024-05-01T10:00:03Z","station":"paint","action_type":"fill","params":null})",
      R"({"id":"e3","timestamp":"2024-05-01T10:00:06Z","station":"ink","action_type":"erase","params":[1,2]})",
  };
}

tools::EvidenceSet sample_set() { return tools::make_evidence(sample_entries(), "sprite bytes"); }

// Entries are counted from zero and blank lines are not counted, so index 1 is e2 wherever it
// stands in the log. An index past the last entry changes no link, and nothing reports it. The
// declared chain head keeps its value.
void store_wrong_link(tools::EvidenceSet& set, std::size_t index) {
  std::vector<std::string> lines = lines_of(set.log);
  std::string joined_canonical;
  std::size_t entry = 0;
  for (std::string& line : lines) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (entry++ == index) {
      auto document = parse_json(line);
      if (!document) throw std::runtime_error("unreadable fixture line");
      // Cuts the line where its hash member starts and closes the object again, so hash must be
      // the last member.
      std::string stripped = line.substr(0, line.find(",\"hash\":"));
      line = tools::entry_line(stripped + '}', std::string(64, '0'));
    }
    // Parsed again because the line may just have been replaced; the digest has to cover the new
    // link.
    auto document = parse_json(line);
    if (!document) throw std::runtime_error("unreadable fixture line");
    if (!joined_canonical.empty()) joined_canonical += '\n';
    joined_canonical += canonical_text(document->root());
  }
  set.log.clear();
  for (const std::string& line : lines) set.log += line + '\n';
  set.fields.action_log_hash = digest_text(joined_canonical);
  set.manifest = tools::manifest_json(set.fields);
}

void write_set(const FixtureDirectory& directory, const tools::EvidenceSet& set, const std::string& folder) {
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  if (!folder.empty()) directory.make_directory(folder);
  directory.write(prefix + std::string(kManifestFile), set.manifest);
  directory.write(prefix + std::string(kLogFile), set.log);
  directory.write(prefix + std::string(kAssetFile), set.asset);
}

std::vector<std::string> set_arguments() {
  return {"--manifest", std::string(kManifestFile), "--log", std::string(kLogFile), "--asset", std::string(kAssetFile)};
}

RunResult inspect_set(const FixtureDirectory& directory, bool json, ChildOptions options) {
  std::vector<std::string> arguments{"inspect"};
  if (json) arguments.emplace_back("--json");
  for (const std::string& argument : set_arguments()) arguments.push_back(argument);
  options.directory = directory.path();
  return run_talvane(arguments, options);
}

std::optional<JsonDocument> read_json_line(std::string_view line) {
  if (!line.ends_with('\n')) {
    ADD_FAILURE() << "output line without its line feed: " << line;
    return std::nullopt;
  }
  line.remove_suffix(1);
  Result<JsonDocument, JsonError> document = parse_json(line);
  if (!document) {
    ADD_FAILURE() << "not JSON (" << error_description(document.error()) << "): " << line;
    return std::nullopt;
  }
  if (!document->root().is_object()) {
    ADD_FAILURE() << "not a JSON object: " << line;
    return std::nullopt;
  }
  return std::move(*document);
}

// The pointer leads into `value`, so the document has to outlive it.
const JsonValue* at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* current = &value;
  for (std::string_view name : path) {
    if (!current->is_object()) return nullptr;
    current = current->find(name);
    if (current == nullptr) return nullptr;
  }
  return current;
}

std::string text_at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* found = at(value, path);
  if (found == nullptr || !found->is_string()) return "<absent>";
  return std::string(found->as_string());
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    lines.emplace_back(text.substr(0, feed));
    // npos + 1 would wrap to 0 and remove nothing, so a last line without a feed has to take the
    // whole rest or the loop would not end.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
  return lines;
}

}  // namespace talvane::testing
