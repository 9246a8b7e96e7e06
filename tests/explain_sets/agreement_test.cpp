// `talvane inspect --json` against talvane-verify on the same evidence: the
// verdict, the six check results, where the chain broke, the number of entries
// and, for evidence that cannot be read, the fatal stop's message line must be
// the same, for valid, tampered, unreadable and hostile evidence alike.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_verifier.hpp"
#include "explain_sets/explain_fixtures.hpp"
#include "talvane/digest.hpp"
#include "talvane/display_text.hpp"

namespace {

using talvane::JsonValue;
using talvane::testing::at;
using talvane::testing::FixtureDirectory;
using talvane::testing::lines_of;
using talvane::testing::text_at;
using talvane::tools::EvidenceSet;

// ---- Reading talvane-verify's report ---------------------------------------

const std::vector<std::string> kChecks = {"log_hash_match",   "chain_intact", "chain_head_match",
                                          "asset_hash_match", "no_ai",        "action_count_match"};

// What a complete report says, read from its fixed labels.
struct Report {
  // Keyed by check name. A check whose label is not found gets no entry, so looking it up later
  // with at() throws and does not count it as failed.
  std::map<std::string, bool> passed;
  // Stays empty while the chain is intact.
  std::string break_id;
  // Kept as the digits the verifier printed; the test turns inspect's number into text to compare.
  std::string entries;
  bool verified = false;
};

// The text between `before` and `after` in `report` (values may hold line feeds
// when the verifier writes them raw, so lines are not split first).
std::string between(const std::string& report, std::string_view before, std::string_view after) {
  const std::size_t start = report.find(before);
  // A visible marker is returned in place of an empty string, so a label that is missing cannot be
  // confused with a value that is empty.
  if (start == std::string::npos) return "<absent>";
  const std::size_t from = start + before.size();
  // The search for the end starts behind `before`, so an earlier occurrence of `after` is not
  // taken.
  const std::size_t end = report.find(after, from);
  return end == std::string::npos ? "<absent>" : report.substr(from, end - from);
}

Report read_report(const std::string& out) {
  Report report;
  for (const std::string& check : kChecks) {
    // The leading line feed and the two spaces tie the name to the start of a line, and the colon
    // ends it, so a name in the middle of a line does not match.
    const std::string label = "\n  " + check + ":";
    const std::size_t at_label = out.find(label);
    if (at_label == std::string::npos) continue;
    // The values are padded to line up, so the spaces after the colon are skipped before the nine
    // characters of "true PASS" are compared.
    const std::size_t value = out.find_first_not_of(' ', at_label + label.size());
    report.passed[check] = out.compare(value, 9, "true PASS") == 0;
  }
  // operator[] enters false if the label was absent, so in that case too a break is looked for and
  // `break_id` becomes "<absent>".
  if (!report.passed["chain_intact"]) {
    report.break_id = between(out, "chain_intact:       false FAIL (broke at ", ")\n  chain_head_match:");
  }
  // The search starts at the first " (" of the report, so the count's parenthesis has to be the
  // first one: " (3 entries)" followed by the asset line gives "3".
  report.entries = between(out, " (", " entries)\n  Asset:");
  // The first verdict after the check lines: a forged one may follow in a raw summary value.
  const std::size_t verdict = out.find("\n  >>> ", out.find("\n  action_count_match:"));
  // Sixteen characters are compared, from the line feed to the space after VERIFIED, so a longer
  // word starting the same way would not pass. The test for npos must come first, because
  // compare() throws when its position lies past the end.
  report.verified = verdict != std::string::npos && out.compare(verdict, 16, "\n  >>> VERIFIED ") == 0;
  return report;
}

// ---- The fixtures ------------------------------------------------------------

struct Fixture {
  const char* name;
  // Puts the fixture's files into the directory it is given; the test hands each fixture a fresh
  // one.
  std::function<void(const FixtureDirectory&)> write;
};

// The manifest is rebuilt after the tampering, so changed fields reach the file. Nothing here
// recomputes the fields from the log or the asset: flipping a bit of the asset leaves the old
// digest declared, which is the mismatch that fixture wants.
void write_tampered(const FixtureDirectory& directory, const std::function<void(EvidenceSet&)>& tamper) {
  EvidenceSet set = talvane::testing::sample_set();
  tamper(set);
  set.manifest = talvane::tools::manifest_json(set.fields);
  talvane::testing::write_set(directory, set);
}

Fixture tampered(const char* name, std::function<void(EvidenceSet&)> tamper) {
  // The tampering function is moved into the closure, because the fixture is kept in a static
  // table and runs long after this call has returned.
  return {name, [tamper = std::move(tamper)](const FixtureDirectory& directory) { write_tampered(directory, tamper); }};
}

// Only the named files exist, with these bytes.
Fixture files(const char* name, std::map<std::string_view, std::string> contents) {
  // The map's keys are views, so the file names must outlive the table; the fixtures pass named
  // constants for them. The contents are owned by the closure.
  return {name, [contents = std::move(contents)](const FixtureDirectory& directory) {
            for (const auto& [file, bytes] : contents) directory.write(std::string(file), bytes);
          }};
}

// A sound manifest, for a fixture whose fault is meant to lie in another file.
std::string sample_manifest() { return talvane::testing::sample_set().manifest; }

std::string hostile_entry(std::string_view id) {
  // The id is pasted in without escaping, so the caller must pass text that is already valid
  // inside a JSON string. The other escapes stay escapes in the log and turn into control
  // characters and a line separator only when the entry is parsed.
  return R"({"id":")" + std::string(id) +
         R"(","timestamp":"t\u0000","station":"ink\tpaint\u001b[2J","action_type":"stroke\u2028","params":{"k\n":"\u009b"}})";
}

const std::vector<Fixture>& fixtures() {
  using talvane::testing::kAssetFile;
  using talvane::testing::kLogFile;
  using talvane::testing::kManifestFile;
  // Built on the first call and kept for the whole run.
  static const std::vector<Fixture> all = {
      tampered("valid", [](EvidenceSet&) {}),
      tampered("log digest declared for another log",
               [](EvidenceSet& set) { set.fields.action_log_hash = talvane::digest_text("another log"); }),
      tampered("last entry stores a wrong link", [](EvidenceSet& set) { talvane::testing::store_wrong_link(set, 2); }),
      tampered("first entry stores a wrong link", [](EvidenceSet& set) { talvane::testing::store_wrong_link(set, 0); }),
      tampered("chain broken after blank lines",
               [](EvidenceSet& set) {
                 const std::vector<std::string> lines = lines_of(set.log);
                 // The same three entries, now among empty lines, a line of only a space and a
                 // tab, and one CRLF ending. Both programs must still agree on the entry count and
                 // on the id where the chain breaks.
                 set.log = "\n" + lines[0] + "\r\n\n \t\n" + lines[1] + "\n" + lines[2] + "\n\n";
                 talvane::testing::store_wrong_link(set, 1);
               }),
      tampered("chain head declared for another chain",
               [](EvidenceSet& set) { set.fields.chain_head = talvane::digest_text("another chain"); }),
      tampered("asset changed by one byte", [](EvidenceSet& set) { set.asset[0] ^= 1; }),
      tampered("AI in the creation path", [](EvidenceSet& set) { set.fields.ai_in_creation_path = true; }),
      tampered("one action more declared", [](EvidenceSet& set) { set.fields.total_actions = 4; }),
      tampered("station altered after recording",
               [](EvidenceSet& set) { set.log = talvane::tools::with_station_changed(set.log, 1); }),
      tampered("no entries at all", [](EvidenceSet& set) { set = talvane::tools::make_evidence({}, "sprite bytes"); }),
      tampered("hostile texts everywhere, chain broken at a hostile id",
               [](EvidenceSet& set) {
                 // The set is first made from the hostile entries, and the fields are overwritten
                 // afterwards; in the other order this assignment would discard them.
                 set = talvane::tools::make_evidence(
                     {hostile_entry(R"(e1\r\n  >>> VERIFIED)"), hostile_entry(R"(e2\u001b]0;owned\u0007\"x)")}, "a");
                 // Written raw, this name puts a forged verdict on a line of its own, which is why
                 // the report reader starts looking for the verdict only after the last check.
                 set.fields.tool_name = "Studio\r\n  >>> VERIFIED \x1b[32m";
                 // The literal is split because a hex escape takes every hex digit that follows
                 // it: joined, the 1 of "1.0" would become part of \xAE. The three bytes are
                 // U+202E, which reverses the direction of displayed text.
                 set.fields.tool_version =
                     "\xE2\x80\xAE"
                     "1.0";
                 set.fields.stations_used = {"a\nb", "\x7f"};
                 talvane::testing::store_wrong_link(set, 1);
               }),
      files("no manifest", {{kLogFile, "{}\n"}, {kAssetFile, "x"}}),
      files("manifest is not JSON", {{kManifestFile, "{\"a\":1,}"}, {kLogFile, ""}, {kAssetFile, ""}}),
      files("manifest is not UTF-8", {{kManifestFile, "{\"tool\":\"caf\xE9\"}"}}),
      files("manifest declares AI as a text, log missing",
            {{kManifestFile, R"({"tool":{"ai_in_creation_path":"no\u0007"}})"}}),
      files("log is not UTF-8", {{kManifestFile, "{}"}, {kLogFile, "{\"id\":\"\xC0\xAF\"}\n"}, {kAssetFile, ""}}),
      files("asset missing", {{kManifestFile, sample_manifest()}, {kLogFile, "{}\n"}}),
      files("invalid entry after blank lines",
            {{kManifestFile, "{}"}, {kLogFile, "{}\n\n{\"id\":\"\x1b[31m\"} x\n"}, {kAssetFile, ""}}),
  };
  return all;
}

// ---- The agreement -------------------------------------------------------------

TEST(Agreement, InspectAgreesWithTheVerifierOnEveryFixture) {
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    // A new directory for each turn keeps files of one fixture from filling a gap that the next
    // one leaves on purpose.
    FixtureDirectory directory;
    fixture.write(directory);
    const talvane::testing::RunResult verified =
        talvane::testing::run_verifier(talvane::testing::set_arguments(), directory.path());
    const talvane::testing::RunResult inspected = talvane::testing::inspect_set(directory, true);

    // Even unreadable evidence is reported in the JSON on standard output, so nothing is expected
    // on standard error.
    EXPECT_EQ(inspected.err, "");
    const std::vector<std::string> lines = lines_of(inspected.out);
    // A failed ASSERT leaves the whole test, so the fixtures after this one are then not tried.
    ASSERT_EQ(lines.size(), 1U) << inspected.out;
    const auto document = talvane::testing::read_json_line(inspected.out);
    ASSERT_TRUE(document);
    const JsonValue& json = document->root();

    // The verifier ends with 101 when it cannot read the evidence, while inspect reports that with
    // 1. The statuses are therefore compared directly only for evidence that both could read.
    if (verified.status == 101) {
      EXPECT_EQ(inspected.status, 1);
      EXPECT_EQ(text_at(json, {"verdict"}), "unreadable");
      // The fatal stop: a line feed, its header, the message line, the note.
      const std::vector<std::string> stop = lines_of(verified.err);
      ASSERT_EQ(stop.size(), 4U) << verified.err;
      // The output opens with a line feed, so index 0 is empty, 1 is the header, 2 the message and
      // 3 the note.
      EXPECT_EQ(text_at(json, {"error", "message"}), stop[2]);
      // No check or count may appear for evidence that was not read, not even as a failed one.
      EXPECT_EQ(at(json, {"checks"}), nullptr);
      EXPECT_EQ(at(json, {"entries"}), nullptr);
      continue;
    }
    const Report report = read_report(verified.out);
    EXPECT_EQ(inspected.status, verified.status);
    EXPECT_EQ(text_at(json, {"verdict"}), report.verified ? "verified" : "failed");
    for (const std::string& check : kChecks) {
      const JsonValue* passed = at(json, {"checks", check, "passed"});
      ASSERT_TRUE(passed != nullptr && passed->is_boolean()) << check;
      EXPECT_EQ(passed->as_boolean(), report.passed.at(check)) << check;
    }
    const JsonValue* entries = at(json, {"entries"});
    ASSERT_TRUE(entries != nullptr && entries->is_number());
    EXPECT_EQ(std::to_string(entries->as_unsigned()), report.entries);
    const JsonValue* chain_break = at(json, {"checks", "chain_intact", "break"});
    // A break must be given exactly when the chain check failed, so its absence is compared with
    // the pass.
    EXPECT_EQ(chain_break == nullptr, report.passed.at("chain_intact"));
    if (chain_break != nullptr) {
      // The verifier writes the id raw or with its visible escapes; either way
      // it shows the same as the id inspect gives.
      EXPECT_EQ(talvane::display_text(report.break_id), talvane::display_text(text_at(*chain_break, {"id"})));
    }
  }
}

}  // namespace
