// Making evidence that the verifier accepts, for tests, the generator,
// benchmarks and fuzzing.
//
// Every digest is computed with the library's own canonical text and digest
// text, the way a recording application produces evidence: each entry's chain
// link is stored as its "hash" member, and the manifest declares the log hash
// over the entries' canonical texts, the chain root and head, the entry count,
// the stations and the asset's digest. Log lines keep the caller's spacing and
// member order, because the digests cover canonical text, not file bytes.
//
// Example:
//   talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
//       {R"({"id":"a1","timestamp":"t","station":"ink","action_type":"stroke"})"}, "asset bytes");
//   // set.manifest, set.log and set.asset verify; change a byte and a check fails.
//   set.fields.ai_in_creation_path = true;
//   std::string ai_manifest = talvane::tools::manifest_json(set.fields);  // no_ai now fails
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/json.hpp"
#include "talvane/result.hpp"

namespace talvane::tools {

/// The chain root used when a caller names none: the digest text of a session's start.
inline constexpr std::string_view kDefaultChainRoot =
    "c0e83d66994a5d2239f0dcb6a72893f9c9343500003223efef0ec1c3ac9a125b";

/// The tool every generated manifest names.
inline constexpr std::string_view kToolName = "Talvane Studio";
inline constexpr std::string_view kToolVersion = "2.4.1";

/// The recorded duration per action, in seconds; realistic entries are this far apart.
inline constexpr std::uint64_t kSecondsPerAction = 3;

/// File names of a generated evidence set in its directory.
inline constexpr std::string_view kManifestFileName = "provenance.json";
inline constexpr std::string_view kLogFileName = "actions.jsonl";
inline constexpr std::string_view kAssetFileName = "asset.bin";

/// Everything a manifest declares.
struct ManifestFields {
  std::string action_log_hash, chain_root, chain_head;
  std::uint64_t total_actions = 0;
  std::vector<std::string> stations_used;
  std::uint64_t duration_seconds = 0;
  std::string asset_hash;
  bool ai_in_creation_path = false;
  std::string tool_name, tool_version;
};

/// A complete manifest declaring `fields`, pretty-printed with members in a natural order.
[[nodiscard]] std::string manifest_json(const ManifestFields& fields);

/// A manifest, an action log and an asset that belong together.
struct EvidenceSet {
  ManifestFields fields;
  std::string manifest;
  std::string log;
  std::string asset;
};

/// The log line of an entry: `entry_text` (a JSON object text without "hash")
/// with ,"hash":"<link>" inserted before its final closing brace.
[[nodiscard]] std::string entry_line(std::string_view entry_text, std::string_view link);

/// Valid evidence for the given entries (JSON object texts without "hash", any
/// spacing): their chained log lines joined by line feeds with a final one, and
/// a manifest declaring the matching digests, count and stations (distinct, in
/// first-seen order), ai false and the Talvane Studio tool.
/// Throws std::invalid_argument for an entry that is not an object text or has a "hash".
[[nodiscard]] EvidenceSet make_evidence(const std::vector<std::string>& entries_without_hash,
                                        std::string asset,
                                        std::string chain_root = std::string(kDefaultChainRoot));

/// The canonical text of `entry` with a "hash" member of `link` added, written
/// without re-reading a log line (the generator's fast path; `entry` must be an
/// object without "hash").
void append_canonical_text_with_hash(const JsonValue& entry, std::string_view link,
                                     std::string& out);

/// A deterministic entry of about 330 bytes like those a drawing session records:
/// id, timestamp, station, action_type and params with a colour, a size, a blend
/// mode, one to four points, a pressure and a layer with a non-ASCII label. No "hash".
[[nodiscard]] std::string realistic_entry(std::uint64_t index, std::uint64_t seed);
/// Appends realistic_entry(index, seed) to `out`.
void append_realistic_entry(std::uint64_t index, std::uint64_t seed, std::string& out);

/// A deterministic entry that holds every kind of escape, surrogate pairs,
/// 17-digit and exponent floats, 64-bit and negative integers, literals,
/// nesting five deep and non-ASCII text. No "hash".
[[nodiscard]] std::string rich_entry(std::uint64_t index, std::uint64_t seed);
/// Appends rich_entry(index, seed) to `out`.
void append_rich_entry(std::uint64_t index, std::uint64_t seed, std::string& out);

/// How the lines of a generated log are written.
enum class LogShape : std::uint8_t {
  Spaced,     ///< realistic entries as a recorder writes them: spaces, id first, hash last
  Canonical,  ///< realistic entries as canonical text, hash in its key order
  Rich,       ///< rich entries, spaced, hash last
};

/// `size` deterministic pseudo-random bytes.
[[nodiscard]] std::string asset_bytes(std::uint64_t size, std::uint64_t seed);

/// A small, well-formed PNG image (an 8 by 8 sprite).
[[nodiscard]] std::string tiny_png();

/// The example evidence shipped with the project: five realistic entries (seed 1)
/// and tiny_png() as the asset.
[[nodiscard]] EvidenceSet example_evidence();

/// `log` with one character of the station of entry line `line_index` (0-based)
/// changed: its first letter's case flipped. Throws std::invalid_argument when
/// that line has no station starting with an ASCII letter.
[[nodiscard]] std::string with_station_changed(std::string_view log, std::size_t line_index);

/// Writes a valid evidence set of `entries` log lines of `shape` and an asset
/// of `asset_size` pseudo-random bytes into `directory` (created when missing),
/// streaming: neither the log nor the asset is held in memory. Spaced files
/// equal make_evidence over the same realistic entries and
/// asset_bytes(asset_size, seed). Gives the manifest fields written, or a
/// description of the failure.
[[nodiscard]] Result<ManifestFields, std::string> write_evidence_files(
    const std::filesystem::path& directory, std::uint64_t entries, std::uint64_t asset_size,
    std::uint64_t seed, LogShape shape = LogShape::Spaced);

}  // namespace talvane::tools
