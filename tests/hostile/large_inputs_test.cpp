// Crafted evidence far beyond what a recording application writes: nesting a
// million levels deep, a log line of 100 MB, an object of a million members
// with duplicate keys, a manifest of 200 MB. The verifier must give the
// reader's refusal or the right verdict, never exhaust its stack or crash.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_verifier.hpp"
#include "hostile/hostile_support.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

using talvane::tools::EvidenceSet;

constexpr std::size_t kMillion = 1'000'000;

constexpr std::string_view kPlainEntry =
    R"({"id":"e1","timestamp":"2024-05-01T10:00:00Z","station":"ink","action_type":"stroke","params":{"size":3}})";

void write_evidence(const FixtureDirectory& directory, const EvidenceSet& set) {
  directory.write("m", set.manifest);
  directory.write("l", set.log);
  directory.write("a", set.asset);
}

// An entry whose params are `params`, after the plain entry's id e1.
[[nodiscard]] std::string entry_with_params(std::string_view id, std::string_view params) {
  return R"({"id":")" + std::string(id) +
         R"(","timestamp":"2024-05-01T10:00:03Z","station":"paint","action_type":"fill","params":)" +
         std::string(params) + "}";
}

[[nodiscard]] std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text not found");
  return text.replace(at, from.size(), to);
}

TEST(HostileInput, NestingFarBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string log;
    std::string message;
  };
  const std::string deep_arrays(kMillion, '[');
  const Case cases[] = {
      {"a million [ as the manifest", deep_arrays, "",
       R"(Invalid manifest JSON: Error("recursion limit exceeded", line: 1, column: 128))"},
      {"a million [ closed again", deep_arrays + std::string(kMillion, ']'), "",
       R"(Invalid manifest JSON: Error("recursion limit exceeded", line: 1, column: 128))"},
      {"a million nested objects", repeated(R"({"a":)", kMillion), "",
       R"(Invalid manifest JSON: Error("recursion limit exceeded", line: 1, column: 636))"},
      {"a million [ each on its own line", repeated("[\n", kMillion), "",
       R"(Invalid manifest JSON: Error("recursion limit exceeded", line: 128, column: 1))"},
      {"a million [ as the second log line", "{}", std::string(kPlainEntry) + "\n" + deep_arrays + "\n{}\n",
       R"(Invalid action log entry: Error("recursion limit exceeded", line: 1, column: 128))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    directory.write("m", c.manifest);
    directory.write("l", c.log);
    directory.write("a", "");
    const RunResult run = run_verifier(evidence_arguments(), directory.path());
    EXPECT_EQ(run.out, kBanner);
    EXPECT_TRUE(is_fatal_stop(run, c.message));
  }
}

TEST(HostileInput, LogLineOfAHundredMegabytesIsVerifiedWhole) {
  // Plain text, two-byte characters and escapes, so the line goes through the
  // long plain runs and the escape decoding alike.
  constexpr std::string_view kPattern =
      R"(a stroke of the pen across the page, then a wash of colour over it: é, \u00e9, \"q\" and \n )";
  const std::string blob = repeated(kPattern, 100'000'000 / kPattern.size());
  const std::string params = R"({"blob":")" + blob + R"("})";
  EvidenceSet set = talvane::tools::make_evidence(
      {std::string(kPlainEntry), entry_with_params("e2", params), entry_with_params("e3", "{}")}, "asset");
  ASSERT_GT(set.log.size(), 100'000'000U);
  FixtureDirectory directory;
  write_evidence(directory, set);

  RunResult run = run_verifier(evidence_arguments(), directory.path());
  ASSERT_TRUE(is_complete_report(run));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(reported_entries(run.out), 3U);

  // One character changed at the far end of the long line: the digests cover all of it.
  const std::size_t last_e_acute = set.log.rfind("\\u00e9");
  ASSERT_NE(last_e_acute, std::string::npos);
  set.log[last_e_acute + 5] = 'a';
  directory.write("l", set.log);
  run = run_verifier(evidence_arguments(), directory.path());
  ASSERT_TRUE(is_complete_report(run));
  EXPECT_EQ(report_value(run.out, "log_hash_match:"), "false FAIL");
  EXPECT_EQ(report_value(run.out, "chain_intact:"), "false FAIL (broke at e2)");
  EXPECT_EQ(reported_entries(run.out), 3U);
}

// Members "k000000" to "k499999", each written twice in descending key order:
// first all with `first_value`, then all with `last_value`.
[[nodiscard]] std::string duplicated_members(std::string_view first_value, std::string_view last_value) {
  std::string text = "{";
  char key[32];
  for (std::string_view value : {first_value, last_value}) {
    for (int i = 499'999; i >= 0; --i) {
      std::snprintf(key, sizeof key, "\"k%06d\":", i);
      if (text.size() > 1) text += ',';
      text += key;
      text += value;
    }
  }
  return text + "}";
}

TEST(HostileInput, MillionMembersWithDuplicateKeysKeepTheLastOfEach) {
  // The evidence is recorded over the members each key keeps; the log line
  // holds a million members whose earlier duplicates must all be dropped.
  std::string recorded = "{";
  char key[32];
  for (int i = 0; i < 500'000; ++i) {
    std::snprintf(key, sizeof key, "\"k%06d\":", i);
    if (i != 0) recorded += ',';
    recorded += key;
    recorded += "true";
  }
  recorded += "}";
  const EvidenceSet set = talvane::tools::make_evidence({entry_with_params("e1", recorded)}, "asset");

  struct Case {
    const char* name;
    std::string log;
    std::string manifest;
    bool verified;
  };
  const std::string bogus_authorship = R"("authorship":{"total_actions":7,"chain_head":"x"},)";
  const std::string padding = [] {
    std::string members;
    char name[32];
    for (std::size_t i = 0; i + 2 < kMillion; ++i) {
      std::snprintf(name, sizeof name, "\"p%06zu\":0,", i);
      members += name;
    }
    return members;
  }();
  const Case cases[] = {
      {"later duplicates hold the recorded values",
       replace_once(set.log, recorded, duplicated_members("null", "true")), set.manifest, true},
      {"earlier duplicates hold the recorded values",
       replace_once(set.log, recorded, duplicated_members("true", "null")), set.manifest, false},
      {"a manifest of a million members, its authorship written twice",
       set.log, replace_once(set.manifest, "{", "{" + bogus_authorship + padding), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    directory.write("m", c.manifest);
    directory.write("l", c.log);
    directory.write("a", set.asset);
    const RunResult run = run_verifier(evidence_arguments(), directory.path());
    ASSERT_TRUE(is_complete_report(run));
    EXPECT_EQ(run.status, c.verified ? 0 : 1) << run.out;
    EXPECT_EQ(report_value(run.out, "chain_intact:"), c.verified ? "true PASS" : "false FAIL (broke at e1)");
  }
}

TEST(HostileInput, ManifestOfTwoHundredMegabytesIsReadWhole) {
  EvidenceSet set = talvane::tools::make_evidence({std::string(kPlainEntry)}, "asset");
  const std::string padding = R"("padding":")" + std::string(200'000'000, 'x') + R"(",)";
  set.manifest = replace_once(set.manifest, "{", "{" + padding);
  FixtureDirectory directory;
  write_evidence(directory, set);
  const RunResult run = run_verifier(evidence_arguments(), directory.path());
  ASSERT_TRUE(is_complete_report(run));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(reported_entries(run.out), 1U);
}

}  // namespace
}  // namespace talvane::testing
