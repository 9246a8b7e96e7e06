// What `talvane inspect` says about one set: the JSON members with the
// declared and computed values, and the sentences a person reads, with
// evidence texts that cannot forge a line or colour the terminal.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "support/run_talvane.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"

namespace {

using talvane::JsonValue;
using talvane::testing::at;
using talvane::testing::ChildOptions;
using talvane::testing::FixtureDirectory;
using talvane::testing::inspect_set;
using talvane::testing::RunResult;
using talvane::testing::text_at;
using talvane::tools::EvidenceSet;

// A missing or non-numeric member gives the largest 64-bit value, which no test here expects, so
// an absent member fails the comparison instead of passing as 0.
std::uint64_t number_at(const JsonValue& json, std::initializer_list<std::string_view> path) {
  const JsonValue* found = at(json, path);
  return found != nullptr && found->is_number() ? found->as_unsigned() : ~std::uint64_t{0};
}

TEST(JsonOutput, ChainBreakNamesTheFileLineTheEntryAndBothLinks) {
  EvidenceSet set = talvane::testing::sample_set();
  // Taken before the log is rebuilt and before the tampering, so lines[0] to lines[2] hold the
  // links as first made.
  const std::vector<std::string> lines = talvane::testing::lines_of(set.log);
  // Blank lines before and between entries: the break is on line 5 of the file, entry 1.
  set.log = "\n" + lines[0] + "\n\n \n" + lines[1] + "\n" + lines[2] + "\n";
  talvane::testing::store_wrong_link(set, 1);
  FixtureDirectory directory;
  talvane::testing::write_set(directory, set);

  const RunResult run = inspect_set(directory, true);
  EXPECT_EQ(run.status, 1);
  const auto document = talvane::testing::read_json_line(run.out);
  ASSERT_TRUE(document);
  const JsonValue& json = document->root();
  EXPECT_EQ(text_at(json, {"verdict"}), "failed");
  EXPECT_EQ(number_at(json, {"entries"}), 3U);

  // Works out the expected link in two steps: chain_root with e1 gives the first link, and that
  // link with e2 gives the one computed at the break.
  auto first = talvane::parse_json(lines[0]);
  ASSERT_TRUE(first);
  const std::string first_link = talvane::chain_link(set.fields.chain_root, first->root());
  auto second = talvane::parse_json(talvane::testing::sample_entries()[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(number_at(json, {"checks", "chain_intact", "break", "entry"}), 1U);
  EXPECT_EQ(number_at(json, {"checks", "chain_intact", "break", "line"}), 5U);
  EXPECT_EQ(text_at(json, {"checks", "chain_intact", "break", "id"}), "e2");
  EXPECT_EQ(text_at(json, {"checks", "chain_intact", "break", "recorded"}), std::string(64, '0'));
  EXPECT_EQ(text_at(json, {"checks", "chain_intact", "break", "computed"}),
            talvane::chain_link(first_link, second->root()));
  // The head check compares with the link where the walk stopped.
  EXPECT_EQ(text_at(json, {"checks", "chain_head_match", "computed"}),
            text_at(json, {"checks", "chain_intact", "break", "computed"}));
  EXPECT_EQ(text_at(json, {"checks", "chain_head_match", "declared"}), set.fields.chain_head);
}

// The declared digests and count are made to differ from what the files give, so output that mixed
// up declared and computed would fail.
TEST(JsonOutput, EachCheckGivesWhatWasDeclaredAndWhatWasComputed) {
  EvidenceSet set = talvane::testing::sample_set();
  // Kept before the fields are overwritten; they are what the program has to compute from the
  // unchanged files.
  const std::string true_log_hash = set.fields.action_log_hash;
  const std::string true_asset_hash = set.fields.asset_hash;
  set.fields.action_log_hash = "not a digest";
  // An empty declared digest must come out as an empty string; text_at would give <absent> if the
  // member were dropped.
  set.fields.asset_hash = "";
  set.fields.total_actions = 7;
  set.fields.duration_seconds = 42;
  // The fields reach the program only through this text, so it is made after the last change to
  // them.
  set.manifest = talvane::tools::manifest_json(set.fields);
  FixtureDirectory directory;
  talvane::testing::write_set(directory, set);

  const RunResult run = inspect_set(directory, true);
  const auto document = talvane::testing::read_json_line(run.out);
  ASSERT_TRUE(document);
  const JsonValue& json = document->root();
  EXPECT_EQ(text_at(json, {"manifest"}), talvane::testing::kManifestFile);
  EXPECT_EQ(text_at(json, {"log"}), talvane::testing::kLogFile);
  EXPECT_EQ(text_at(json, {"asset"}), talvane::testing::kAssetFile);
  EXPECT_EQ(at(json, {"line"}), nullptr) << "a set named by options has no batch line";
  EXPECT_EQ(text_at(json, {"checks", "log_hash_match", "declared"}), "not a digest");
  EXPECT_EQ(text_at(json, {"checks", "log_hash_match", "computed"}), true_log_hash);
  EXPECT_EQ(text_at(json, {"checks", "asset_hash_match", "declared"}), "");
  EXPECT_EQ(text_at(json, {"checks", "asset_hash_match", "computed"}), true_asset_hash);
  EXPECT_EQ(at(json, {"checks", "chain_intact", "break"}), nullptr);
  EXPECT_EQ(number_at(json, {"checks", "action_count_match", "declared"}), 7U);
  EXPECT_EQ(number_at(json, {"checks", "action_count_match", "entries"}), 3U);
  // The summary repeats the manifest's 7, not the 3 entries found in the log.
  EXPECT_EQ(number_at(json, {"summary", "actions"}), 7U);
  EXPECT_EQ(number_at(json, {"summary", "duration_seconds"}), 42U);
  EXPECT_EQ(text_at(json, {"summary", "tool", "name"}), "Talvane Studio");
  EXPECT_EQ(text_at(json, {"summary", "tool", "version"}), "2.4.1");
  // The entries name ink, paint and ink, so a repeated station is listed once. Order of first use
  // and alphabetical order agree here, so this does not tell them apart.
  const JsonValue* stations = at(json, {"summary", "stations"});
  ASSERT_TRUE(stations != nullptr && stations->is_array());
  ASSERT_EQ(stations->elements().size(), 2U);
  EXPECT_EQ(stations->elements()[0].as_string(), "ink");
  EXPECT_EQ(stations->elements()[1].as_string(), "paint");
}

// The declared value is compared as canonical text, which keeps the JSON types apart: the boolean
// false is not the string "false". The object case goes in as b, a with a space in the array and
// is expected as a, b without it.
TEST(JsonOutput, NoAiDeclaredIsTheMembersOwnValueOrNull) {
  struct Case {
    const char* tool;      // the manifest's tool member
    const char* declared;  // canonical text of no_ai.declared
    bool passed;
  };
  const Case cases[] = {
      {R"({"ai_in_creation_path":false})", "false", true},
      {R"({"ai_in_creation_path":true})", "true", false},
      {R"({"ai_in_creation_path":"no\u0007"})", R"("no\u0007")", false},
      {R"({"ai_in_creation_path":{"b":[0, 1.5],"a":null}})", R"({"a":null,"b":[0,1.5]})", false},
      {R"({"name":"x"})", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    FixtureDirectory directory;
    // The manifest holds nothing but tool, and the log and asset are empty files. They still have
    // to exist, or the run would stop as unreadable before it gave any checks.
    directory.write(std::string(talvane::testing::kManifestFile), std::string(R"({"tool":)") + c.tool + "}");
    directory.write(std::string(talvane::testing::kLogFile), "");
    directory.write(std::string(talvane::testing::kAssetFile), "");
    const auto document = talvane::testing::read_json_line(inspect_set(directory, true).out);
    ASSERT_TRUE(document);
    const JsonValue* declared = at(document->root(), {"checks", "no_ai", "declared"});
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(talvane::canonical_text(*declared), c.declared);
    EXPECT_EQ(at(document->root(), {"checks", "no_ai", "passed"})->as_boolean(), c.passed);
  }
}

TEST(JsonOutput, UnreadableSetHasTheStageAndNoChecks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string>> files;
    const char* stage;
  };
  // A file left out of a case does not exist. The rows follow the run from stage to stage: each
  // supplies what the row before it failed on, so the error moves on to the next stage.
  const Case cases[] = {
      {"no manifest", {}, "read_manifest"},
      {"manifest not JSON", {{talvane::testing::kManifestFile, "["}}, "parse_manifest"},
      {"no log", {{talvane::testing::kManifestFile, "{}"}}, "read_log"},
      {"no asset", {{talvane::testing::kManifestFile, "{}"}, {talvane::testing::kLogFile, ""}}, "read_asset"},
      {"invalid entry",
       {{talvane::testing::kManifestFile, "{}"},
        {talvane::testing::kLogFile, "[\n"},
        {talvane::testing::kAssetFile, ""}},
       "parse_log_entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    for (const auto& [name, bytes] : c.files) directory.write(std::string(name), bytes);
    const RunResult run = inspect_set(directory, true);
    EXPECT_EQ(run.status, 1);
    const auto document = talvane::testing::read_json_line(run.out);
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), "unreadable");
    EXPECT_EQ(text_at(document->root(), {"error", "stage"}), c.stage);
    // An unreadable set must omit these members altogether; at() would give a non-null pointer for
    // a member that is present with the value null.
    for (const char* absent : {"entries", "checks", "summary"}) EXPECT_EQ(at(document->root(), {absent}), nullptr);
  }
}

// ---- Text for a person -------------------------------------------------------------

TEST(TextOutput, EachFailingCheckGetsOneSentenceWithBothValues) {
  // Five checks are made to fail through the declared fields alone; the log stays as it was, so
  // chain_intact passes and gets no sentence. The verdict line and five sentences make the six
  // lines.
  EvidenceSet set = talvane::testing::sample_set();
  set.fields.action_log_hash = "declared-log-digest";
  set.fields.chain_head = "";
  set.fields.asset_hash = "declared-asset-digest";
  set.fields.ai_in_creation_path = true;
  set.fields.total_actions = 9;
  set.manifest = talvane::tools::manifest_json(set.fields);
  FixtureDirectory directory;
  talvane::testing::write_set(directory, set);

  const RunResult run = inspect_set(directory, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = talvane::testing::lines_of(run.out);
  ASSERT_EQ(lines.size(), 6U) << run.out;
  EXPECT_EQ(lines[0], "FAILED      m.json  l.jsonl  a.bin");
  EXPECT_EQ(lines[1],
            "  log_hash_match: the manifest declares the action log digest declared-log-digest; "
            "the log's entries give " +
                talvane::testing::sample_set().fields.action_log_hash);
  EXPECT_TRUE(
      lines[2].starts_with("  chain_head_match: the manifest declares no chain head; the chain's last link is "))
      << lines[2];
  EXPECT_EQ(lines[3],
            "  asset_hash_match: the manifest declares the asset digest declared-asset-digest; "
            "the asset's bytes give " +
                talvane::digest_text("sprite bytes"));
  EXPECT_EQ(lines[4], "  no_ai: the manifest declares tool.ai_in_creation_path true; only false passes");
  EXPECT_EQ(lines[5], "  action_count_match: the manifest declares 9 actions; the log holds 3 entries");
}

// Each case has one count of 1 and one larger, so the singular has to be chosen for each number
// separately.
TEST(TextOutput, CountsOfOneAreSingular) {
  struct Case {
    const char* what;
    std::size_t entries;
    std::uint64_t declared;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"one declared, three held", 3, 1, "the manifest declares 1 action; the log holds 3 entries"},
      {"two declared, one held", 1, 2, "the manifest declares 2 actions; the log holds 1 entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> entries = talvane::testing::sample_entries();
    // Cut before make_evidence, so the digests and the chain belong to the shorter log and the
    // declared count is the only mismatch: the verdict and one sentence, two lines.
    entries.resize(c.entries);
    EvidenceSet set = talvane::tools::make_evidence(entries, "sprite bytes");
    set.fields.total_actions = c.declared;
    set.manifest = talvane::tools::manifest_json(set.fields);
    FixtureDirectory directory;
    talvane::testing::write_set(directory, set);
    const std::vector<std::string> lines = talvane::testing::lines_of(inspect_set(directory, false).out);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], "  action_count_match: " + c.sentence);
  }
}

TEST(TextOutput, ChainBreakAndUnreadableSetEachTakeOneSentence) {
  {
    EvidenceSet set = talvane::testing::sample_set();
    talvane::testing::store_wrong_link(set, 2);
    FixtureDirectory directory;
    talvane::testing::write_set(directory, set);
    const std::vector<std::string> lines = talvane::testing::lines_of(inspect_set(directory, false).out);
    // Only the stored link was changed: the computed chain still ends at the declared head.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(
        lines[1].starts_with("  chain_intact: the chain breaks at line 3 of the log, entry e3: it records "
                             "the link " +
                             std::string(64, '0') + "; the link computed there is "))
        << lines[1];
  }
  {
    FixtureDirectory directory;
    // Nothing was written to the directory, so the manifest is the first read to fail. The reason
    // goes to standard output with the verdict.
    const RunResult run = inspect_set(directory, false);
    EXPECT_EQ(run.out,
              "UNREADABLE  m.json  l.jsonl  a.bin\n"
              "  Failed to read manifest: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(TextOutput, EvidenceTextsCannotForgeLinesOrDriveTheTerminal) {
  // The id tries to start a line of its own that reads VERIFIED, to clear the screen and to
  // reverse the text order with U+202E.
  EvidenceSet set = talvane::tools::make_evidence(
      {R"({"id":"e1\r\nVERIFIED  x\u001b[2J\u202elive","timestamp":"t","station":"s","action_type":"a"})"}, "a");
  set.fields.ai_in_creation_path = true;
  // The break sentence quotes the entry's id, which is why the link is spoiled. This also rebuilds
  // the manifest from the fields, so it comes after the flag is set and before the manifest is
  // copied for editing.
  talvane::testing::store_wrong_link(set, 0);
  // The AI flag as a text with a terminal escape, written into the manifest by hand.
  std::string manifest = set.manifest;
  // 27 is the length of the text searched for: 21 for the quoted name, 2 for the colon and space,
  // 4 for true. If manifest_json spaced it differently, find would give npos and replace would
  // throw.
  manifest.replace(manifest.find("\"ai_in_creation_path\": true"), 27, R"("ai_in_creation_path": "\u001b]0;x\u0007")");
  FixtureDirectory directory;
  talvane::testing::write_set(directory, set);
  directory.write(std::string(talvane::testing::kManifestFile), manifest);
  // Same byte as the set's asset, so the digest matches and no asset sentence is added to the
  // three lines expected.
  directory.write("evil\nFAILED\x1b[0m.bin", "a");

  std::vector<std::string> arguments{
      "inspect", "--manifest", "m.json", "--log", "l.jsonl", "--asset", "evil\nFAILED\x1b[0m.bin"};
  ChildOptions options;
  options.directory = directory.path();
  const RunResult run = talvane::testing::run_talvane(arguments, options);
  // No control character but the line feeds that end the output's own lines.
  for (const char c : run.out) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "raw control character " << int{c};
  }
  const std::vector<std::string> lines = talvane::testing::lines_of(run.out);
  ASSERT_EQ(lines.size(), 3U) << run.out;
  EXPECT_EQ(lines[0], "FAILED      m.json  l.jsonl  evil\\nFAILED\\u{1b}[0m.bin");
  EXPECT_NE(lines[1].find("entry e1\\r\\nVERIFIED  x\\u{1b}[2J\\u{202e}live: it records"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2],
            R"(  no_ai: the manifest declares tool.ai_in_creation_path "\u001b]0;x\u0007"; only false passes)");
}

TEST(TextOutput, ColourOnlyOnATerminalAndNeverWithNoColor) {
  FixtureDirectory directory;
  talvane::testing::write_set(directory, talvane::testing::sample_set());
  ChildOptions terminal;
  terminal.stdout_to = talvane::testing::Stream::Terminal;
  // Removes a NO_COLOR the test run itself may have inherited, which would turn the colour off.
  terminal.unset = {"NO_COLOR"};
  // The padding to ten columns lies inside the colour codes, so without them the line is the same
  // as the plain one below.
  EXPECT_EQ(inspect_set(directory, false, terminal).out.find("\x1b[1m\x1b[32mVERIFIED  \x1b[0m  m.json"), 0U);

  ChildOptions no_color = terminal;
  // Set but empty is enough to turn colour off. The copied options still list NO_COLOR under
  // unset, so the value given here has to win over that.
  no_color.environment = {{"NO_COLOR", ""}};
  EXPECT_EQ(inspect_set(directory, false, no_color).out, "VERIFIED    m.json  l.jsonl  a.bin\n");

  ChildOptions pipe;
  pipe.unset = {"NO_COLOR"};
  EXPECT_EQ(inspect_set(directory, false, pipe).out, "VERIFIED    m.json  l.jsonl  a.bin\n");
  EXPECT_EQ(inspect_set(directory, true, terminal).out.find('\x1b'), std::string::npos) << "JSON is never coloured";
}

}  // namespace
