// End-to-end tests of talvane-verify: the built program is run as a child
// process and its standard output, standard error and exit status are
// compared byte for byte with what a user must see.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/fatal_stop_match.hpp"
#include "support/report_texts.hpp"
#include "support/run_verifier.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"
#include "tools/evidence_builder.hpp"

namespace {

// Running the verifier, matching its fatal stops, its fixed texts.
using namespace talvane::testing;
using talvane::tools::EvidenceSet;

// Puts evidence files in a fresh directory, runs the verifier on them and compares the outcome
// with fixed texts. The tests follow a run's own order: options, loading, report, then standard
// streams that are closed or fail. Tests that need a report mostly start from sample_evidence(),
// change its fields or log, render the manifest again and only then write the files; rendering
// before the change would leave the manifest declaring the old values. Expected failing reports
// are derived from kVerifiedReport by swapping single lines, so a change in a line that should
// have stayed the same also fails the test.
constexpr std::string_view kVerifyCpp = "src/bin/verify/main.cpp";
// Fatal stops caused by a failed write to stdout are expected at this source file; those for
// arguments and loading are expected at kVerifyCpp.
constexpr std::string_view kReportOutputCpp = "src/bin/report_output.cpp";

// ---- Evidence -------------------------------------------------------------

constexpr std::string_view kFirstEntry =
    R"({"id":"e1","timestamp":"2024-05-01T10:00:00Z","station":"ink","action_type":"stroke","params":{"size":3}})";
// The comma inside the station name is deliberate: the report joins stations with a comma and a
// space, so the two stations "ink" and "paint, wet" are printed as "ink, paint, wet".
constexpr std::string_view kSecondEntry =
    R"({"id":"e2","timestamp":"2024-05-01T10:00:03Z","station":"paint, wet","action_type":"fill","params":null})";
constexpr std::string_view kManifestName = "provenance.json";
constexpr std::string_view kLogName = "actions.jsonl";
// A space and a non-ASCII letter: paths are shown exactly as given.
constexpr std::string_view kAssetName = "my sprite \xC3\xA9.png";

// File names are relative, so each run that uses these arguments must be started in the directory
// the evidence was written to.
const std::vector<std::string> kArguments = {"--manifest", std::string(kManifestName), "--log",
                                             std::string(kLogName), "--asset", std::string(kAssetName)};

// Compared byte for byte, spaces included. Actions and Duration come from what the manifest
// declares: 754s is set by sample_evidence(), although the two entries are only three seconds
// apart.
constexpr std::string_view kVerifiedReport = R"(============================================================
Talvane Provenance Verifier
============================================================

  Manifest:  provenance.json
  Log:       actions.jsonl (2 entries)
  Asset:     my sprite é.png

  log_hash_match:     true PASS
  chain_intact:       true PASS
  chain_head_match:   true PASS
  asset_hash_match:   true PASS
  no_ai:              true PASS
  action_count_match: true PASS

  >>> VERIFIED — Human authorship chain intact

  Actions:   2
  Stations:  ink, paint, wet
  Duration:  754s
  Tool:      Talvane Studio v2.4.1
)";

// Returns a fresh set by value on each call, so a test can alter its copy without touching another
// test's evidence.
[[nodiscard]] EvidenceSet sample_evidence() {
  EvidenceSet set = talvane::tools::make_evidence({std::string(kFirstEntry), std::string(kSecondEntry)},
                                                  "sprite bytes");
  // The duration is changed after make_evidence() has rendered the manifest, so the manifest has
  // to be rendered again or it would still hold the earlier duration.
  set.fields.duration_seconds = 754;
  set.manifest = talvane::tools::manifest_json(set.fields);
  return set;
}

// Writes set.manifest as it stands and does not look at set.fields. A caller that changed a field
// must call manifest_json() first, or the change never reaches the verifier.
void write_evidence(const FixtureDirectory& directory, const EvidenceSet& set) {
  directory.write(std::string(kManifestName), set.manifest);
  directory.write(std::string(kLogName), set.log);
  directory.write(std::string(kAssetName), set.asset);
}

// The digest a manifest must declare for `log`: its entries' canonical texts
// joined by line feeds (the log lines here are never blank).
[[nodiscard]] std::string log_digest(std::string_view log) {
  // Each line is parsed and written out again in canonical form, so spacing or line endings in the
  // log do not affect the digest.
  std::string joined;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    // When the last line has no line feed, end is npos and the count end - start is huge; substr
    // cuts it to what is left of the log.
    auto document = talvane::parse_json(log.substr(start, end - start));
    // A blank line would end up here too, since it holds no JSON value. Throwing makes a broken
    // fixture fail the test instead of yielding a digest of only some lines.
    if (!document) throw std::runtime_error("unreadable log line in a fixture");
    // The line feed goes between entries and not after the last: two entries give "first\nsecond".
    if (!joined.empty()) joined += '\n';
    joined += talvane::canonical_text(document->root());
    start = end == std::string_view::npos ? log.size() : end + 1;
  }
  return talvane::digest_text(joined);
}

// Replaces one log line with `entry` carrying a wrong stored link, and declares
// the digest of the altered log, so that only the chain walk notices.
void store_wrong_link(EvidenceSet& set, std::size_t line_index, std::string_view entry) {
  // Splits the log, swaps one line and joins it again. Only set.fields and set.log are updated, so
  // the caller still has to render set.manifest before writing the files.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < set.log.size();) {
    // Taking the smaller of npos and the size handles a last line without a line feed: end becomes
    // the size, start moves past it and the loop ends.
    const std::size_t end = std::min(set.log.find('\n', start), set.log.size());
    lines.push_back(set.log.substr(start, end - start));
    start = end + 1;
  }
  // The index counts from zero, and at() throws if the log has no such line. Later entries keep
  // the links they already had.
  lines.at(line_index) = talvane::tools::entry_line(entry, std::string(64, '0'));
  set.log.clear();
  for (const std::string& line : lines) set.log += line + '\n';
  // Without this new digest log_hash_match would fail as well, and the test could not tell the
  // chain check from the log check.
  set.fields.action_log_hash = log_digest(set.log);
}

[[nodiscard]] std::string replace_line(std::string text, std::string_view line,
                                       std::string_view replacement) {
  // Only the first match is replaced. A text that is not found throws, because returning it
  // unchanged would let a test go on with an expectation that was never altered.
  const std::size_t at = text.find(line);
  if (at == std::string::npos) throw std::runtime_error("no line " + std::string(line));
  return text.replace(at, line.size(), replacement);
}

// ---- Option scan ----------------------------------------------------------

TEST(CommandLine, MissingOrEmptyPathWritesOnlyTheUsageLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // Each case leaves at least one path unset or empty. The repeated --log shows that the last
  // value counts even when it is empty: "l" is given first, then replaced by nothing. Matching is
  // exact, so "--Manifest" and "--manifest=m" leave the manifest path unset.
  const Case cases[] = {
      {"no arguments", {}},
      {"manifest value empty", {"--manifest", "", "--log", "l", "--asset", "a"}},
      {"asset option never given", {"--manifest", "m", "--log", "l"}},
      {"option last with no value", {"--manifest", "m", "--asset", "a", "--log"}},
      {"option value that is an option name",
       {"--manifest", "m", "--log", "--asset", "a"}},
      {"repeated option, last value empty", {"--manifest", "m", "--log", "l", "--asset", "a", "--log", ""}},
      {"other case and joined forms are no options",
       {"--Manifest", "m", "--log", "l", "--asset", "a", "--manifest=m", "-m", "m"}},
      {"only unrecognised arguments", {"provenance.json", "actions.jsonl", "sprite.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No directory or files are prepared, since the run must end before it opens any path. Empty
    // stdout shows that the banner was not printed either.
    const RunResult run = run_verifier(c.arguments);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(CommandLine, OptionsInAnyOrderWithStrayArgumentsGiveTheSameRun) {
  FixtureDirectory directory;
  write_evidence(directory, sample_evidence());
  const std::string m(kManifestName);
  const std::string l(kLogName);
  const std::string a(kAssetName);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // An unknown argument must not swallow the one after it: "--LOG" stands right before
  // "--manifest", which would otherwise be lost. The repeated case names absent files first, so
  // keeping the first value would end in a fatal stop instead of this report.
  const Case cases[] = {
      {"usual order", kArguments},
      {"reversed order", {"--asset", a, "--log", l, "--manifest", m}},
      {"stray arguments before, between and after",
       {"-v", "--asset", a, "extra.txt", "--LOG", "--manifest", m, "--log=x", "--log", l, "--help"}},
      {"repeated options keep the last value",
       {"--log", "absent.jsonl", "--manifest", "absent.json", "--asset", a, "--log", l, "--manifest", m}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_verifier(c.arguments, directory.path());
    EXPECT_EQ(run.out, kVerifiedReport);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(CommandLine, ArgumentThatIsNotUtf8StopsBeforeAnythingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Counted from 1 without the program name: in the first case "--manifest" is 1, "m" is 2,
    // "--log" is 3 and the bad path is 4.
    int position;
  };
  // The stray-argument case gives no path at all, yet expects the fatal stop, so the encoding
  // check comes before the usage line. The byte sequences cover different ways to be invalid: a
  // byte that never occurs in UTF-8, a lead byte without its continuation, an overlong slash,
  // U+D800 and U+110000.
  const Case cases[] = {
      {"a path, all options given", {"--manifest", "m", "--log", "l\xFF", "--asset", "a"}, 4},
      {"a stray argument, no path given (no usage line)", {"x", "\xC3\x28"}, 2},
      {"overlong form", {"\xC0\xAF"}, 1},
      {"encoded surrogate", {"--manifest", "\xED\xA0\x80"}, 2},
      {"beyond U+10FFFF", {"--manifest", "m", "\xF4\x90\x80\x80"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_verifier(c.arguments);
    // The banner is not out yet either, unlike in the stops during loading below.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(is_fatal_stop_at(run, kVerifyCpp,
                              "Invalid command-line argument: argument " + std::to_string(c.position) +
                                  " is not valid UTF-8\n" + std::string(kNote)));
  }
}

// ---- Fatal stops while loading ---------------------------------------------

TEST(FatalStop, LoadingFailuresStopAfterTheBannerInLoadingOrder) {
  // An empty object is enough to get past the manifest step, so the cases that use it stop at the
  // log, the asset or the entries.
  constexpr std::string_view kValidManifest = "{}";
  constexpr std::string_view kNotFound =
      R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
  constexpr std::string_view kIsADirectory = R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })";
  constexpr std::string_view kNotUtf8 =
      R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // only these exist
    std::vector<std::string> directories;
    std::string message;
  };
  // The order is shown by leaving later files missing or broken: manifest read, manifest parsed,
  // log read, asset read, log entries parsed. With the log line "nope" and no asset, the asset is
  // reported, so entries are parsed only after it has been read. Columns count from 1: in {"a":"x,
  // the x is column 7 and the raw tab after it is column 8. An entry's line number is 1 wherever
  // it stands in the log, because each entry is parsed on its own.
  const Case cases[] = {
      {"missing manifest", {{"l", "{}\n"}, {"a", "x"}}, {}, "Failed to read manifest: " + std::string(kNotFound)},
      {"manifest is a directory", {{"l", "{}\n"}, {"a", "x"}}, {"m"},
       "Failed to read manifest: " + std::string(kIsADirectory)},
      {"manifest is Latin-1 text", {{"m", "{\"tool\":\"caf\xE9\"}"}, {"l", ""}, {"a", ""}}, {},
       "Failed to read manifest: " + std::string(kNotUtf8)},
      {"empty manifest; log and asset missing, never opened", {{"m", ""}}, {},
       R"(Invalid manifest JSON: Error("EOF while parsing a value", line: 1, column: 0))"},
      {"manifest starting with a byte-order mark", {{"m", "\xEF\xBB\xBF{}"}}, {},
       R"(Invalid manifest JSON: Error("expected value", line: 1, column: 1))"},
      {"raw tab in a manifest string", {{"m", "{\"a\":\"x\ty\"}"}}, {},
       R"(Invalid manifest JSON: Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 8))"},
      {"missing log; asset missing too, never read", {{"m", std::string(kValidManifest)}}, {},
       "Failed to read action log: " + std::string(kNotFound)},
      {"log is a directory", {{"m", std::string(kValidManifest)}, {"a", "x"}}, {"l"},
       "Failed to read action log: " + std::string(kIsADirectory)},
      {"log is not UTF-8", {{"m", std::string(kValidManifest)}, {"l", "{\"id\":\"\xC0\xAF\"}\n"}, {"a", "x"}},
       {}, "Failed to read action log: " + std::string(kNotUtf8)},
      {"missing asset beside an invalid log line", {{"m", std::string(kValidManifest)}, {"l", "nope\n"}}, {},
       "Failed to read asset: " + std::string(kNotFound)},
      {"asset is a directory", {{"m", std::string(kValidManifest)}, {"l", ""}}, {"a"},
       "Failed to read asset: " + std::string(kIsADirectory)},
      {"first invalid log entry, after CRLF and blank lines",
       {{"m", std::string(kValidManifest)}, {"l", "{}\r\n \r\n{\"id\":1} x\r\n{"}, {"a", ""}}, {},
       R"(Invalid action log entry: Error("trailing characters", line: 1, column: 10))"},
  };
  // Maps the message text before the first colon to the line and column the stop reported,
  // gathered over all the cases.
  std::map<std::string, std::pair<int, int>> place_of_context;
  // Holds each place once, so a second context that reports the same place is noticed on insert.
  std::set<std::pair<int, int>> places;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    for (const auto& [name, bytes] : c.files) directory.write(name, bytes);
    for (const std::string& name : c.directories) directory.make_directory(name);
    const RunResult run = run_verifier({"--manifest", "m", "--log", "l", "--asset", "a"}, directory.path());
    // Exactly the banner and nothing more: no report line may be printed before all the loading
    // steps have succeeded.
    EXPECT_EQ(run.out, kBanner);
    StopHeader header;
    EXPECT_TRUE(is_fatal_stop_at(run, kVerifyCpp, c.message + '\n' + std::string(kNote), &header));
    // Each loading step asks for its stop at a place of its own.
    const std::string context = c.message.substr(0, c.message.find(':'));
    // emplace leaves an existing entry alone, so known is the place first seen for this context.
    // Missing, directory and non-UTF-8 manifests must all agree on it.
    const auto [known, added] = place_of_context.emplace(context, std::pair{header.line, header.column});
    EXPECT_EQ(known->second, (std::pair{header.line, header.column})) << context;
    if (added) {
      EXPECT_TRUE(places.insert(known->second).second) << context << " shares its place";
    }
  }
  // Two read failures and a parse failure for manifest and log entries would be easy to merge by
  // mistake; the count pins the five contexts: manifest read, manifest JSON, log read, asset read
  // and log entry.
  EXPECT_EQ(place_of_context.size(), 5U);
}

TEST(FatalStop, PathThroughAFileIsNotADirectory) {
  FixtureDirectory directory;
  // "m" is a regular file used as if it were a directory, which the system reports as error 20,
  // not as the "not found" error 2.
  directory.write("m", "{}");
  const RunResult run = run_verifier({"--manifest", "m/provenance.json", "--log", "l", "--asset", "a"},
                                     directory.path());
  EXPECT_EQ(run.out, kBanner);
  EXPECT_TRUE(is_fatal_stop_at(
      run, kVerifyCpp,
      R"(Failed to read manifest: Os { code: 20, kind: NotADirectory, message: "Not a directory" })"
      "\n" + std::string(kNote)));
}

TEST(FatalStop, BacktraceReplacesTheNoteWhenAskedFor) {
  FixtureDirectory directory;
  // The directory stays empty, so the missing manifest gives every case the same stop and only the
  // setting differs.
  const std::string message = R"(Failed to read manifest: Os { code: 2, kind: NotFound, message: "No such file or directory" })";
  struct Case {
    const char* name;
    const char* setting;  // nullptr: not set
    bool backtrace;
  };
  // "0" must act like no setting at all, so testing merely whether the variable exists would not
  // be enough.
  const Case cases[] = {{"not set", nullptr, false}, {"set to 0", "0", false}, {"set to 1", "1", true},
                        {"set to full", "full", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.arguments = {"--manifest", "m", "--log", "l", "--asset", "a"};
    options.directory = directory.path();
    if (c.setting != nullptr) options.environment.emplace_back("TALVANE_BACKTRACE", c.setting);
    const RunResult run = run_verifier(options);
    EXPECT_EQ(run.out, kBanner);
    if (!c.backtrace) {
      EXPECT_TRUE(is_fatal_stop_at(run, kVerifyCpp, message + '\n' + std::string(kNote)));
      continue;
    }
    const std::string lead = message + "\nstack backtrace:\n";
    const std::size_t at = run.err.find(lead);
    // Has to be an ASSERT: with at equal to npos, the substr below would start at a meaningless
    // position.
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string frames = run.err.substr(at + lead.size());
    // The frames differ from build to build, so the ones just read are passed back as the expected
    // text. This checks what surrounds them, such as the source place, while the next line asks
    // for at least two lines of frames.
    EXPECT_TRUE(is_fatal_stop_at(run, kVerifyCpp, lead + frames));
    EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 2) << frames;
    EXPECT_EQ(run.err.find("note:"), std::string::npos);
  }
}

// ---- Complete reports -------------------------------------------------------

TEST(Report, VerifiedEvidenceGivesTheFullReportAndStatusZero) {
  FixtureDirectory directory;
  write_evidence(directory, sample_evidence());
  const RunResult run = run_verifier(kArguments, directory.path());
  EXPECT_EQ(run.out, kVerifiedReport);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Report, LinesAreWrittenAsTheRunProceeds) {
  // The asset is a FIFO: the run holds where it opens it, until the test
  // writes it. The banner must be out by then, not held back to the end.
  FixtureDirectory directory;
  // Manifest and log are written one by one, because write_evidence() would also create the asset
  // as a regular file, where the FIFO has to go.
  const EvidenceSet set = sample_evidence();
  directory.write(std::string(kManifestName), set.manifest);
  directory.write(std::string(kLogName), set.log);
  const std::filesystem::path asset = directory.path() / std::string(kAssetName);
  // Opening a FIFO for reading blocks until some process opens it for writing, which gives the
  // test a fixed point at which to look at the output.
  ASSERT_EQ(mkfifo(asset.c_str(), 0600), 0);
  ChildOptions options = in_directory(directory.path());
  options.no_input = true;
  ChildProcess child(TALVANE_VERIFY_BINARY, kArguments, options);
  // Bounds the wait: a verifier that holds its output back makes the check after the loop fail
  // after about thirty seconds instead of looping forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child.out().size() < kBanner.size() && std::chrono::steady_clock::now() < deadline) child.collect(100);
  ASSERT_EQ(child.out().substr(0, kBanner.size()), kBanner) << "the banner was not written before the asset was read";

  {
    // The inner block closes the writer before finish() is called. The verifier sees the end of
    // the asset only once the FIFO is closed, so a writer left open would keep both sides waiting.
    std::ofstream writer(asset, std::ios::binary);  // the verifier waits in its open of the asset
    writer << set.asset;
  }
  const RunResult run = child.finish();
  EXPECT_EQ(run.out, kVerifiedReport);
  EXPECT_EQ(run.status, 0);
}

TEST(Report, EachFailingCheckShowsOnItsLineAndFailsTheRun) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and get all they need
    // from the set.
    void (*tamper)(EvidenceSet&);
    // Pairs of an expected line and its replacement. The verdict line is not listed, since it
    // changes in every case and the loop swaps it.
    std::vector<std::pair<std::string, std::string>> changed_lines;
  };
  // A break at e2, the last entry, leaves chain_head_match passing, while a break at e1 fails it
  // too. Declaring 3 actions also changes the Actions line, which shows the declared number, but
  // the Log line still says 2 entries. The altered station keeps the old log digest, so three
  // checks fail at once.
  const Case cases[] = {
      {"log digest declared for another log",
       [](EvidenceSet& set) { set.fields.action_log_hash = talvane::digest_text("another log"); },
       {{"  log_hash_match:     true PASS", "  log_hash_match:     false FAIL"}}},
      {"last entry stores a wrong link",
       [](EvidenceSet& set) { store_wrong_link(set, 1, kSecondEntry); },
       {{"  chain_intact:       true PASS", "  chain_intact:       false FAIL (broke at e2)"}}},
      {"first entry stores a wrong link: the walk stops there",
       [](EvidenceSet& set) { store_wrong_link(set, 0, kFirstEntry); },
       {{"  chain_intact:       true PASS", "  chain_intact:       false FAIL (broke at e1)"},
        {"  chain_head_match:   true PASS", "  chain_head_match:   false FAIL"}}},
      {"chain head declared for another chain",
       [](EvidenceSet& set) { set.fields.chain_head = talvane::digest_text("another chain"); },
       {{"  chain_head_match:   true PASS", "  chain_head_match:   false FAIL"}}},
      {"asset changed by one byte", [](EvidenceSet& set) { set.asset[0] ^= 1; },
       {{"  asset_hash_match:   true PASS", "  asset_hash_match:   false FAIL"}}},
      {"asset digest declared in upper case",
       [](EvidenceSet& set) {
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF. The case expects a mismatch, so digests are compared with letter case.
         for (char& c : set.fields.asset_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       {{"  asset_hash_match:   true PASS", "  asset_hash_match:   false FAIL"}}},
      {"AI in the creation path", [](EvidenceSet& set) { set.fields.ai_in_creation_path = true; },
       {{"  no_ai:              true PASS", "  no_ai:              false FAIL"}}},
      {"one action more declared than recorded", [](EvidenceSet& set) { set.fields.total_actions = 3; },
       {{"  action_count_match: true PASS", "  action_count_match: false FAIL"},
        {"  Actions:   2", "  Actions:   3"}}},
      {"a recorded station altered afterwards",
       [](EvidenceSet& set) { set.log = talvane::tools::with_station_changed(set.log, 0); },
       {{"  log_hash_match:     true PASS", "  log_hash_match:     false FAIL"},
        {"  chain_intact:       true PASS", "  chain_intact:       false FAIL (broke at e1)"},
        {"  chain_head_match:   true PASS", "  chain_head_match:   false FAIL"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvidenceSet set = sample_evidence();
    c.tamper(set);
    // Rendered for every case, since most tampering changes only set.fields. This must stay
    // between the tampering and write_evidence().
    set.manifest = talvane::tools::manifest_json(set.fields);
    FixtureDirectory directory;
    write_evidence(directory, set);
    std::string expected = replace_line(std::string(kVerifiedReport), kVerifiedLine, kFailedLine);
    // Each replacement works on the result of the one before, so a case may list several lines,
    // and a line missing from the report text throws.
    for (const auto& [line, replacement] : c.changed_lines) expected = replace_line(expected, line, replacement);
    const RunResult run = run_verifier(kArguments, directory.path());
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Report, BreakAtAnEntryWithoutATextIdNamesNoId) {
  constexpr std::string_view kNumberedEntry =
      R"({"id":7,"timestamp":"2024-05-01T10:00:03Z","station":"ink","action_type":"fill"})";
  // The id is the number 7, not a string. The same entry is then stored again with a wrong link,
  // so the break is at an entry with no text id to show.
  EvidenceSet set = talvane::tools::make_evidence({std::string(kFirstEntry), std::string(kNumberedEntry)}, "");
  store_wrong_link(set, 1, kNumberedEntry);
  set.manifest = talvane::tools::manifest_json(set.fields);
  FixtureDirectory directory;
  write_evidence(directory, set);
  const RunResult run = run_verifier(kArguments, directory.path());
  // Matches three neighbouring lines as one piece. The leading line feed ties the match to the
  // start of a line, and nothing may stand between "broke at " and the bracket.
  EXPECT_NE(run.out.find("\n  log_hash_match:     true PASS\n"
                         "  chain_intact:       false FAIL (broke at )\n"
                         "  chain_head_match:   true PASS\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

TEST(Report, LogLineEndingsAndBlankLinesDoNotChangeTheEntries) {
  struct Case {
    const char* name;
    std::string (*reshape)(const std::string& log);
  };
  // Neither the manifest nor its digests are updated for the new log, so the report can stay the
  // same only if blank lines are skipped and line endings are left out of the digest.
  const Case cases[] = {
      {"Windows line endings",
       [](const std::string& log) {
         std::string out;
         for (char c : log) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }},
      {"blank lines of every white space kind around the entries",
       [](const std::string& log) {
         // Besides ASCII white space this holds U+00A0 and U+3000 in UTF-8, so a line of Unicode
         // spaces has to count as blank as well.
         const std::string blanks = "\n  \t\n\r\n\v\f\n\xC2\xA0\xE3\x80\x80\n";
         // Only the first line feed is replaced, the one between the two entries; with the
         // additions at both ends, blank lines stand before, between and after them.
         return blanks + replace_line(log, "\n", "\n" + blanks) + blanks;
       }},
      {"no line feed after the last entry", [](const std::string& log) { return log.substr(0, log.size() - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvidenceSet set = sample_evidence();
    set.log = c.reshape(set.log);
    FixtureDirectory directory;
    write_evidence(directory, set);
    const RunResult run = run_verifier(kArguments, directory.path());
    EXPECT_EQ(run.out, kVerifiedReport);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Report, EmptyManifestObjectReadsEveryDefault) {
  // No entries, no declared digests: the chain head is the (empty) chain root,
  // and an absent count equals zero entries.
  FixtureDirectory directory;
  directory.write("m.json", "{}");
  directory.write("l.jsonl", "\n\n");
  directory.write("a.png", "");
  const RunResult run = run_verifier({"--manifest", "m.json", "--log", "l.jsonl", "--asset", "a.png"},
                                     directory.path());
  // An absent digest fails its check even for an empty log and asset, and an absent AI flag fails
  // no_ai. The spaces after "Stations:" and before "v" are what remains around empty values, so
  // trimming this literal would break the test.
  EXPECT_EQ(run.out, R"(============================================================
Talvane Provenance Verifier
============================================================

  Manifest:  m.json
  Log:       l.jsonl (0 entries)
  Asset:     a.png

  log_hash_match:     false FAIL
  chain_intact:       true PASS
  chain_head_match:   true PASS
  asset_hash_match:   false FAIL
  no_ai:              false FAIL
  action_count_match: true PASS

  >>> FAILED — Evidence chain broken

  Actions:   0
  Stations:  
  Duration:  0s
  Tool:       v
)");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

TEST(Report, SummaryLinesShowDefaultsForAbsentAndMistypedMembers) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* summary;  // the last four report lines
  };
  // A value of the wrong type reads as its default and does not stop the run: 3.0, -3 and "9" all
  // show 0. The largest unsigned 64-bit number, 18446744073709551615, must come through whole. Of
  // the five listed stations only the strings "ink" and "paint, wet" remain.
  const Case cases[] = {
      {"manifest is an array", "[1,2]",
       "  Actions:   0\n  Stations:  \n  Duration:  0s\n  Tool:       v\n"},
      {"authorship is a string", R"({"authorship":"all","tool":{"name":"T","version":"1"}})",
       "  Actions:   0\n  Stations:  \n  Duration:  0s\n  Tool:      T v1\n"},
      {"numbers with fraction, sign or quotes read 0",
       R"({"authorship":{"total_actions":3.0,"duration_seconds":12.5},"tool":{"name":7,"version":"2"}})",
       "  Actions:   0\n  Stations:  \n  Duration:  0s\n  Tool:       v2\n"},
      {"negative count and a duration in quotes",
       R"({"authorship":{"total_actions":-3,"duration_seconds":"9"},"tool":{"name":"N"}})",
       "  Actions:   0\n  Stations:  \n  Duration:  0s\n  Tool:      N v\n"},
      {"stations keep only strings, unquoted",
       R"({"authorship":{"stations_used":["ink",1,null,"paint, wet",["x"]],"total_actions":18446744073709551615,"duration_seconds":0}})",
       "  Actions:   18446744073709551615\n  Stations:  ink, paint, wet\n  Duration:  0s\n  Tool:       v\n"},
      {"stations not an array", R"({"authorship":{"stations_used":"ink","duration_seconds":3600}})",
       "  Actions:   0\n  Stations:  \n  Duration:  3600s\n  Tool:       v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    directory.write("m", c.manifest);
    directory.write("l", "");
    directory.write("a", "");
    const RunResult run = run_verifier({"--manifest", "m", "--log", "l", "--asset", "a"}, directory.path());
    // Starting at the verdict line pins the summary to the very end of the output and leaves the
    // check lines above it to other tests.
    const std::string tail = std::string(kFailedLine) + '\n' + c.summary;
    // Guards the subtraction below: sizes are unsigned, so a shorter output would wrap around to a
    // huge position.
    ASSERT_GE(run.out.size(), tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.status, 1);
  }
}

// ---- Standard streams -------------------------------------------------------

TEST(Streams, AbsentStreamsSwallowOutputAndKeepTheStatus) {
  FixtureDirectory directory;
  EvidenceSet set = sample_evidence();
  write_evidence(directory, set);
  RunOptions options;
  options.arguments = kArguments;
  options.directory = directory.path();
  // The same options object is used for the whole test, so stdout stays closed in all the runs
  // that follow and each step changes only what it names.
  options.stdout_to = Stream::Closed;

  RunResult run = run_verifier(options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0) << "verified, without stdout";

  set.fields.ai_in_creation_path = true;
  // Only the manifest is written again; the log and asset on disk still fit it, so the AI flag
  // alone turns status 0 into 1.
  directory.write(std::string(kManifestName), talvane::tools::manifest_json(set.fields));
  run = run_verifier(options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1) << "failed, without stdout";

  options.stderr_to = Stream::Closed;
  EXPECT_EQ(run_verifier(options).status, 1) << "failed, without stdout and stderr";

  // With both streams closed the status is all that is left to check: 101 for a fatal stop,
  // against 1 for a failed check or the usage line.
  options.arguments = {"--manifest", "absent.json", "--log", "l", "--asset", "a"};
  EXPECT_EQ(run_verifier(options).status, 101) << "fatal stop, without stdout and stderr";

  options.arguments = {};
  EXPECT_EQ(run_verifier(options).status, 1) << "usage line, without stdout and stderr";
}

TEST(Streams, FailedWriteToStdoutIsAFatalStopAtTheWriter) {
  FixtureDirectory directory;
  write_evidence(directory, sample_evidence());
  struct Case {
    const char* name;
    Stream stdout_to;
    std::string message;
  };
  // The two messages carry the system's own error numbers, 32 for a pipe without a reader and 28
  // for a full device.
  const Case cases[] = {
      {"reader of the pipe gone", Stream::ReaderGone, "failed printing to stdout: Broken pipe (os error 32)"},
      {"device full", Stream::DevFull, "failed printing to stdout: No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.arguments = kArguments;
    options.directory = directory.path();
    options.stdout_to = c.stdout_to;
    const RunResult run = run_verifier(options);
    // A write to a pipe without a reader normally kills a process with SIGPIPE. Signal 0 shows
    // that the verifier gets the write error instead and ends by its own fatal stop.
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(is_fatal_stop_at(run, kReportOutputCpp, c.message + '\n' + std::string(kNote)));

    options.stderr_to = Stream::Closed;
    // The stop has nowhere to print its message now, and that second failure must not change the
    // status or end the run by a signal.
    const RunResult silent = run_verifier(options);
    EXPECT_EQ(silent.status, 101) << "with stderr closed too";
    EXPECT_EQ(silent.signal, 0);
  }
}

TEST(Streams, FailedWriteOfTheUsageLineIsAFatalStopThatCannotBeShown) {
  for (const Stream stderr_to : {Stream::DevFull, Stream::ReaderGone}) {
    // No arguments are set, so the run wants to print the usage line on the very stream that
    // fails. The status is then 101 and not the 1 of a usage line that was written.
    RunOptions options;
    options.stderr_to = stderr_to;
    const RunResult run = run_verifier(options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.signal, 0);
  }
}

}  // namespace
