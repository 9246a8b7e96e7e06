// Evidence and readers the inspect tests share: small sets written into a
// fixture directory, tampered in the ways that make each check fail, `talvane
// inspect` run on them, and the JSON line of `talvane inspect --json` read back
// with the project's own strict reader.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_directory.hpp"
#include "support/run_talvane.hpp"
#include "talvane/json.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {

/// The names every fixture set uses inside its directory.
inline constexpr std::string_view kManifestFile = "m.json";
inline constexpr std::string_view kLogFile = "l.jsonl";
inline constexpr std::string_view kAssetFile = "a.bin";

/// A valid set of three entries with ids e1, e2, e3.
[[nodiscard]] tools::EvidenceSet sample_set();

/// The entry texts (without "hash") of sample_set().
[[nodiscard]] std::vector<std::string> sample_entries();

/// Stores a wrong link ("0" x 64) on entry `index` and re-declares the log's
/// digest, so that only the chain walk notices. Blank lines in the log are kept.
void store_wrong_link(tools::EvidenceSet& set, std::size_t index);

/// Writes the set's three files into `directory` under the fixture names, or
/// into its subfolder `folder` (made when missing) when one is given.
void write_set(const FixtureDirectory& directory, const tools::EvidenceSet& set, const std::string& folder = {});

/// --manifest, --log and --asset naming the fixture files.
[[nodiscard]] std::vector<std::string> set_arguments();

/// Runs `talvane inspect` (with --json when `json`) on the fixture files in `directory`.
[[nodiscard]] RunResult inspect_set(const FixtureDirectory& directory, bool json, ChildOptions options = {});

/// A JSON output line read back; fails the test when it is not one valid JSON text.
[[nodiscard]] std::optional<JsonDocument> read_json_line(std::string_view line);

/// The value at a path of member names, e.g. {"checks", "no_ai", "passed"}; null when absent.
[[nodiscard]] const JsonValue* at(const JsonValue& value, std::initializer_list<std::string_view> path);

/// The text at a path; "<absent>" when there is no string there.
[[nodiscard]] std::string text_at(const JsonValue& value, std::initializer_list<std::string_view> path);

/// The lines of `text`, each without its line feed.
[[nodiscard]] std::vector<std::string> lines_of(std::string_view text);

}  // namespace talvane::testing
