// The evidence builder: what it makes must pass every check, its streaming
// writer must agree with the in-memory builder, and the shipped examples must
// be exactly what the generator makes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/verify.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparisons. A file that cannot be opened is recorded
// as a failure and read as empty, so the calling test goes on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A path of its own in the temporary directory: test programs of two builds may run at once.
fs::path scratch_path(const std::string& name) {
  return fs::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
}

// The findings are kept beside the results because the id of the entry where the chain broke is
// found only there.
struct Checked {
  LogFindings log;
  CheckResults checks;
};

// The six checks over evidence in memory; every log line is one entry.
Checked check_evidence(std::string_view manifest_text, std::string_view log_text, std::string_view asset) {
  // Text that does not parse fails the test and returns what has been filled in so far, so a
  // caller's later expectations may fail as well.
  Checked checked;
  auto manifest = parse_json(manifest_text);
  if (!manifest) {
    ADD_FAILURE() << error_description(manifest.error());
    return checked;
  }
  ManifestClaims claims = read_manifest_claims(manifest->root());
  // The chain is followed from the root the manifest claims, so the manifest has to be read before
  // the first entry.
  ActionLogChecker checker(claims.chain_root);
  std::size_t start = 0;
  while (start < log_text.size()) {
    // A last line without a line feed ends where the text ends. With one, start lands on the size
    // and the loop stops, so no empty entry follows: for "{}\n" end is 2, start becomes 3 and the
    // size is 3.
    std::size_t end = log_text.find('\n', start);
    if (end == std::string_view::npos) end = log_text.size();
    auto entry = parse_json(log_text.substr(start, end - start));
    if (!entry) {
      ADD_FAILURE() << error_description(entry.error());
      return checked;
    }
    // Entries go in by log order, since each hash builds on the one before. Only parsed entries
    // reach the checker; the raw log text takes no part in the checks.
    checker.add_entry(entry->root());
    start = end + 1;
  }
  checked.log = checker.finish();
  checked.checks = decide_checks(claims, checked.log, digest_text(asset));
  return checked;
}

TEST(EvidenceBuilder, EntryLineInsertsTheHashBeforeTheClosingBrace) {
  struct Case {
    const char* name;
    std::string_view entry;
    std::string_view line;
  };
  // The L stands in the place of a digest and is inserted as given. In the nested case a search
  // for the first closing brace would put the hash inside p; it has to go before the last one.
  // Spaces before that brace stay ahead of the comma.
  const Case cases[] = {
      {"compact", R"({"id":"a"})", R"({"id":"a","hash":"L"})"},
      {"spacing kept, text after the brace kept", "{ \"id\" : \"a\" }  ", "{ \"id\" : \"a\" ,\"hash\":\"L\"}  "},
      {"a nested object is not the end", R"({"p":{"a":1}})", R"({"p":{"a":1},"hash":"L"})"},
      {"an empty object takes no comma", "{}", R"({"hash":"L"})"},
      {"an empty object with spaces takes no comma", "{ \t}", "{ \t\"hash\":\"L\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::entry_line(c.entry, "L"), c.line);
  }
}

TEST(EvidenceBuilder, MadeEvidencePassesEveryCheck) {
  // Hand-written entries in varied forms: the log keeps them as written.
  const std::vector<std::string> entries = {
      R"({"id":"e1","timestamp":"t1","station":"ink","action_type":"stroke","params":{"b":1,"a":[1.50,2e0]}})",
      R"({ "action_type" : "fill", "id" : "e2", "station" : "colour" })",
      "{}",
      R"({"id":"e4","station":"ink","params":null,"note":"caf\u00e9"})",
  };
  // The chain must hold from whichever root it is given, so the same entries are chained from the
  // default root and from one passed in its place.
  for (std::string_view root : {tools::kDefaultChainRoot, std::string_view()}) {
    SCOPED_TRACE("chain root \"" + std::string(root) + "\"");
    const tools::EvidenceSet set = tools::make_evidence(entries, "bytes", std::string(root));

    std::string expected_log;
    std::istringstream lines(set.log);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
      // Stops the test before entries[index] would read past the end if the log has too many
      // lines; the count after the loop catches too few.
      ASSERT_LT(index, entries.size());
      // The caller's text up to its closing brace, then ,"hash":"<64 digits>"}.
      const std::string& entry = entries[index];
      // The addition is 9 characters for the comma, the name and the opening quote, 64 digits and
      // a closing quote: 74. The brace is already in the entry's size, and "{}" needs no comma,
      // which leaves 73.
      EXPECT_EQ(line.size(), entry.size() + (entry == "{}" ? 73 : 74));
      EXPECT_EQ(line.substr(0, entry.size() - 1), entry.substr(0, entry.size() - 1));
      EXPECT_EQ(line.back(), '}');
    }
    EXPECT_EQ(index, entries.size());
    // getline drops line feeds and accepts a last line without one, so the loop could not notice
    // that the final one is absent.
    EXPECT_EQ(set.log.back(), '\n');

    Checked checked = check_evidence(set.manifest, set.log, set.asset);
    EXPECT_TRUE(checked.checks.verified());
    EXPECT_TRUE(checked.log.chain_intact) << "broke at " << checked.log.break_id;
    EXPECT_EQ(set.fields.chain_root, root);
    EXPECT_EQ(set.fields.total_actions, entries.size());
    // Stations are listed once each in order of first use: the fourth entry's second "ink" adds
    // nothing, nor does "{}", which has no station but still counts as an action.
    EXPECT_EQ(set.fields.stations_used, (std::vector<std::string>{"ink", "colour"}));
    EXPECT_FALSE(set.fields.ai_in_creation_path);
    EXPECT_EQ(set.fields.tool_name, "Talvane Studio");
    EXPECT_EQ(set.fields.tool_version, "2.4.1");
  }

  // With no entries there is nothing to hash, so the head of the chain is its root.
  const tools::EvidenceSet none = tools::make_evidence({}, "");
  EXPECT_EQ(none.log, "");
  EXPECT_EQ(none.fields.chain_head, tools::kDefaultChainRoot);
  EXPECT_TRUE(check_evidence(none.manifest, none.log, none.asset).checks.verified());
}

TEST(EvidenceBuilder, RejectsEntriesItCannotChain) {
  // An entry must be a complete JSON object without a hash of its own, because the builder adds
  // that member. The four cases break this in turn: a hash already present, an array, text cut
  // short and a bare number.
  for (std::string_view entry : {R"({"id":"e1","hash":"x"})", "[1]", "{\"id\":", "7"}) {
    SCOPED_TRACE(entry);
    EXPECT_THROW((void)tools::make_evidence({std::string(entry)}, ""), std::invalid_argument);
  }
}

TEST(EvidenceBuilder, ManifestReadsBackAsDeclared) {
  tools::ManifestFields fields;
  fields.action_log_hash = "ab";
  fields.chain_root = "";
  fields.chain_head = "cd";
  // The largest 64-bit count shows that the number never passes through a double, which would
  // round it up to 2^64.
  fields.total_actions = UINT64_MAX;
  // These names hold characters that JSON must escape, and a comma that must not split a name. The
  // literal before "bauche" is cut in two because b and a are hex digits and would otherwise be
  // read as part of the \x89 escape.
  fields.stations_used = {"a \"quoted\" one", "back\\slash", "tab\there", std::string("\x01\x1f", 2),
                          "\xc3\x89" "bauche", "comma, inside"};
  fields.duration_seconds = 7;
  fields.asset_hash = "ef";
  fields.ai_in_creation_path = true;
  fields.tool_name = "line\nfeed";
  fields.tool_version = "2.4.1";

  auto manifest = parse_json(tools::manifest_json(fields));
  ASSERT_TRUE(manifest) << error_description(manifest.error());
  ManifestClaims claims = read_manifest_claims(manifest->root());
  EXPECT_EQ(claims.action_log_hash, fields.action_log_hash);
  EXPECT_EQ(claims.chain_root, fields.chain_root);
  EXPECT_EQ(claims.chain_head, fields.chain_head);
  EXPECT_EQ(claims.total_actions, fields.total_actions);
  EXPECT_EQ(claims.stations, fields.stations_used);
  EXPECT_EQ(claims.duration_seconds, fields.duration_seconds);
  EXPECT_EQ(claims.asset_hash, fields.asset_hash);
  // The claim has the opposite sense of the field: AI declared in the creation path means that its
  // absence is not declared.
  EXPECT_FALSE(claims.no_ai_declared);
  EXPECT_EQ(claims.tool_name, fields.tool_name);
  EXPECT_EQ(claims.tool_version, fields.tool_version);

  // The second round covers the other value of the flag and an empty station list.
  fields.ai_in_creation_path = false;
  fields.stations_used.clear();
  manifest = parse_json(tools::manifest_json(fields));
  ASSERT_TRUE(manifest);
  claims = read_manifest_claims(manifest->root());
  EXPECT_TRUE(claims.no_ai_declared);
  EXPECT_TRUE(claims.stations.empty());
}

TEST(EvidenceBuilder, RealisticEntriesAreDeterministicAndComplete) {
  // Index and seed alone must decide the text, and each of them must matter. The streaming test
  // relies on this when it generates the same entries a second time to compare with the written
  // files.
  EXPECT_EQ(tools::realistic_entry(12, 3), tools::realistic_entry(12, 3));
  EXPECT_NE(tools::realistic_entry(12, 3), tools::realistic_entry(12, 4));
  EXPECT_NE(tools::realistic_entry(12, 3), tools::realistic_entry(13, 3));

  constexpr std::uint64_t kCount = 1000;
  std::uint64_t total_bytes = 0;
  std::set<std::size_t> point_counts;
  std::set<std::string> ids;
  for (std::uint64_t index = 0; index < kCount; ++index) {
    const std::string text = tools::realistic_entry(index, 1);
    SCOPED_TRACE(text);
    total_bytes += text.size();
    auto entry = parse_json(text);
    ASSERT_TRUE(entry) << error_description(entry.error());
    const JsonValue& e = entry->root();
    ASSERT_TRUE(e.is_object());
    // make_evidence refuses an entry that already has a hash.
    EXPECT_EQ(e.find("hash"), nullptr);
    ids.insert(std::string(text_or_empty(member_of(e, "id"))));
    std::string_view timestamp = text_or_empty(member_of(e, "timestamp"));
    // Fatal, since the checks below index into the text. The length fits a form such as
    // 2025-01-31T08:05:09.250Z: 10 characters of date, the T at position 10, 12 of time and the Z.
    ASSERT_EQ(timestamp.size(), 24U);
    EXPECT_EQ(timestamp.substr(0, 2), "20");
    EXPECT_EQ(timestamp[10], 'T');
    EXPECT_EQ(timestamp.back(), 'Z');
    EXPECT_FALSE(text_or_empty(member_of(e, "station")).empty());
    EXPECT_FALSE(text_or_empty(member_of(e, "action_type")).empty());

    const JsonValue& params = member_of(e, "params");
    EXPECT_EQ(text_or_empty(member_of(params, "colour")).size(), 7U);
    EXPECT_GT(unsigned_or_zero(member_of(params, "brush_size")), 0U);
    const JsonValue& points = member_of(params, "points");
    ASSERT_TRUE(points.is_array());
    point_counts.insert(points.elements().size());
    for (const JsonValue& point : points.elements()) {
      ASSERT_TRUE(point.is_array());
      ASSERT_EQ(point.elements().size(), 2U);
      // Coordinates must parse as floating-point, while the layer index further down must be an
      // unsigned integer, so both kinds of number occur in one entry.
      EXPECT_EQ(point.elements()[0].number_class(), NumberClass::Floating);
      EXPECT_EQ(point.elements()[1].number_class(), NumberClass::Floating);
    }
    EXPECT_EQ(member_of(params, "pressure").number_class(), NumberClass::Floating);
    const JsonValue& layer = member_of(params, "layer");
    EXPECT_EQ(member_of(layer, "index").number_class(), NumberClass::Unsigned);
    EXPECT_EQ(member_of(layer, "opacity").number_class(), NumberClass::Floating);
    std::string_view label = text_or_empty(member_of(layer, "label"));
    // In UTF-8 every byte of a character outside ASCII is 0x80 or above, so one such byte is
    // enough proof.
    EXPECT_TRUE(std::any_of(label.begin(), label.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << "label has no character outside ASCII";
  }
  EXPECT_EQ(ids.size(), kCount);
  // Exact equality works both ways: over the 1000 entries each count from 1 to 4 has to occur, and
  // no other may.
  EXPECT_EQ(point_counts, (std::set<std::size_t>{1, 2, 3, 4}));
  const double mean = static_cast<double>(total_bytes) / kCount;
  // The bounds allow 290,000 to 370,000 bytes for the 1000 entries together, so a change to the
  // generated members that shifts the typical entry size shows up here.
  EXPECT_GT(mean, 290.0);
  EXPECT_LT(mean, 370.0);
}

TEST(EvidenceBuilder, StreamedFilesEqualTheInMemoryEvidence) {
  // The writer's fast path (canonical text with the hash merged in, asset in
  // slices) against the plain builder (each line read back, asset whole).
  struct Case {
    const char* name;
    std::uint64_t entries;
    std::uint64_t asset_size;
    std::uint64_t seed;
  };
  // Five bytes is less than one eight-byte word, and the last asset has 1,048,576 + 13 = 1,048,589
  // bytes, which leaves an uneven tail after the first mebibyte.
  const Case cases[] = {
      {"nothing at all", 0, 0, 1},
      {"one entry, an asset shorter than a word", 1, 5, 2},
      {"an asset across a slice boundary", 60, (std::uint64_t{1} << 20) + 13, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = scratch_path("talvane_streamed_" + std::to_string(c.seed));
    // A failed ASSERT leaves the test before the removal at the end, so an earlier run may have
    // left files here. Clearing first also means that the writer has to create both directory
    // levels itself.
    fs::remove_all(directory);
    auto written = tools::write_evidence_files(directory / "nested", c.entries, c.asset_size, c.seed);
    ASSERT_TRUE(written) << written.error();

    std::vector<std::string> entries;
    for (std::uint64_t index = 0; index < c.entries; ++index) entries.push_back(tools::realistic_entry(index, c.seed));
    const tools::EvidenceSet expected = tools::make_evidence(entries, tools::asset_bytes(c.asset_size, c.seed));

    EXPECT_EQ(read_file(directory / "nested" / tools::kAssetFileName), expected.asset);
    EXPECT_EQ(read_file(directory / "nested" / tools::kLogFileName), expected.log);
    EXPECT_EQ(read_file(directory / "nested" / tools::kManifestFileName), expected.manifest);
    // The returned fields must describe the file that was written, so turning them into JSON again
    // has to give the same text.
    EXPECT_EQ(tools::manifest_json(*written), expected.manifest);
    // Both sides take their asset from the same generator and could agree on a wrong length; this
    // checks the length itself.
    EXPECT_EQ(expected.asset.size(), c.asset_size);
    fs::remove_all(directory);
  }
}

TEST(EvidenceBuilder, LogsOfEveryShapeVerifyAndHaveTheirShape) {
  const struct {
    const char* name;
    tools::LogShape shape;
    std::vector<std::string_view> markers;  // texts some line must hold
  } cases[] = {
      {"spaced", tools::LogShape::Spaced, {R"({"id": "act-)", R"(},"hash":")"}},
      {"canonical", tools::LogShape::Canonical, {R"({"action_type":")", R"(","hash":")"}},
      {"rich",
       tools::LogShape::Rich,
       {R"(\ud83c\udfa8)", R"(\"quoted\")", R"(\\slash)", R"(\b\f\r\t)", R"(\u0000)", "e-300", "E+23",
        "-9223372036854775808", "[true, false, null", "\xe7\xb7\x9a", R"({"c": [)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = scratch_path(std::string("talvane_shape_") + c.name);
    fs::remove_all(directory);
    auto written = tools::write_evidence_files(directory, 300, 100, 5, c.shape);
    ASSERT_TRUE(written) << written.error();
    const std::string log = read_file(directory / tools::kLogFileName);
    // These logs go through verify_evidence, which takes the log as one text, and not through the
    // line loop of check_evidence.
    Result<Verification, LoadFailure> verified =
        verify_evidence(read_file(directory / tools::kManifestFileName), log,
                        read_file(directory / tools::kAssetFileName));
    ASSERT_TRUE(verified) << verified.error().detail();
    EXPECT_TRUE(verified->checks.verified());
    EXPECT_EQ(verified->log.entry_count, 300u);
    for (std::string_view marker : c.markers) EXPECT_NE(log.find(marker), std::string::npos) << marker;
    if (c.shape == tools::LogShape::Canonical) {
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        Result<JsonDocument, JsonError> entry = parse_json(line);
        ASSERT_TRUE(entry) << line;
        // Parsing a line and writing it canonically must give it back unchanged, hash included. So
        // the hash has to stand where canonical order puts it, unlike in the spaced shape, where
        // it follows the closing brace of the previous member.
        ASSERT_EQ(canonical_text(entry->root()), line);
      }
    }
    fs::remove_all(directory);
  }
}

TEST(EvidenceBuilder, WritingIntoAFileReportsTheFailure) {
  const fs::path blocker = scratch_path("talvane_not_a_directory");
  // The temporary stream is closed at the end of this statement, so the plain file exists before
  // the writer tries to use its path as a directory.
  std::ofstream(blocker) << "x";
  auto written = tools::write_evidence_files(blocker / "out", 1, 1, 1);
  ASSERT_FALSE(written);
  // The message has to name the path, so that a user can tell which location failed.
  EXPECT_NE(written.error().find("talvane_not_a_directory"), std::string::npos) << written.error();
  fs::remove(blocker);
}

TEST(EvidenceBuilder, TinyPngIsWellFormed) {
  const std::string png = tools::tiny_png();
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Walk the chunks: length, type, data, CRC; IHDR first, IEND closing the file.
  std::vector<std::string> types;
  std::size_t at = 8;
  // Twelve bytes is the smallest chunk: four each for length, type and CRC around no data. An IHDR
  // with its 13 data bytes moves the position from 8 to 33.
  while (at + 12 <= png.size()) {
    std::uint32_t length = 0;
    // The length is stored with its highest byte first. The cast keeps a byte of 0x80 or above
    // from being sign-extended over the bits already gathered.
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(png[at + i]);
    types.push_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  // Ending exactly at the size rules out both stray bytes after the last chunk and a length that
  // runs past the end.
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // The IEND chunk is always the same twelve bytes, CRC included.
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  // Width and height start at 16, after the signature (8), the length (4) and the type (4). The
  // explicit size of 8 is needed because the expected text begins with NUL.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x08\0\0\0\x08", 8)) << "8 by 8 pixels";
}

TEST(EvidenceBuilder, ShippedExamplesAreTheGeneratorsOutput) {
  const fs::path examples = fs::path(TALVANE_SOURCE_DIR) / "examples";
  const tools::EvidenceSet valid = tools::example_evidence();
  // The index counts from zero, so 2 is the third entry, whose id is act-00000002.
  const std::string tampered_log = tools::with_station_changed(valid.log, 2);

  EXPECT_EQ(read_file(examples / "valid" / "provenance.json"), valid.manifest);
  EXPECT_EQ(read_file(examples / "valid" / "actions.jsonl"), valid.log);
  EXPECT_EQ(read_file(examples / "valid" / "sprite.png"), valid.asset);
  // The tampered example keeps the valid manifest and asset and differs in the log alone, so each
  // failed check below comes from that one change. When the generator's output changes, both
  // example directories have to be written again.
  EXPECT_EQ(read_file(examples / "tampered" / "provenance.json"), valid.manifest);
  EXPECT_EQ(read_file(examples / "tampered" / "actions.jsonl"), tampered_log);
  EXPECT_EQ(read_file(examples / "tampered" / "sprite.png"), valid.asset);

  Checked good = check_evidence(valid.manifest, valid.log, valid.asset);
  EXPECT_TRUE(good.checks.verified());

  // One character of the third entry's station: the log digest, the chain
  // and the head fail there; the asset, the AI flag and the count still hold.
  ASSERT_EQ(tampered_log.size(), valid.log.size());
  // The altered entry no longer matches its recorded hash, so the chain breaks at that entry and
  // not at a later one.
  Checked bad = check_evidence(valid.manifest, tampered_log, valid.asset);
  EXPECT_FALSE(bad.checks.log_hash_match);
  EXPECT_FALSE(bad.checks.chain_intact);
  EXPECT_EQ(bad.log.break_id, "act-00000002");
  EXPECT_FALSE(bad.checks.chain_head_match);
  EXPECT_TRUE(bad.checks.asset_hash_match);
  EXPECT_TRUE(bad.checks.no_ai);
  EXPECT_TRUE(bad.checks.action_count_match);

  // A change that cannot be made must throw; returning the log unaltered would let a tampering
  // test run on valid evidence.
  EXPECT_THROW((void)tools::with_station_changed(valid.log, 5), std::invalid_argument);
}

}  // namespace
}  // namespace talvane
