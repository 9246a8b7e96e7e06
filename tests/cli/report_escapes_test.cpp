// Evidence cannot forge or repaint report lines: every value the report shows
// from outside (the three paths, the id where the chain broke, the stations,
// the tool's name and version) is written with its control characters and line
// separators as visible escapes, whatever bytes the evidence holds.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_verifier.hpp"
#include "tools/evidence_builder.hpp"

namespace {

using talvane::testing::FixtureDirectory;
using talvane::testing::RunResult;
using talvane::testing::run_verifier;
using talvane::tools::EvidenceSet;

// A forged verdict on a line of its own, a carriage return, escape sequences
// (cursor up and erase line, a window title ended by BEL), DEL, the C1 control
// CSI, the line separator U+2028, the paragraph separator U+2029, and the
// right-to-left override and isolate, which would show "evil" as "live".
constexpr std::string_view kHostile =
    "x\n  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\rA\x1b[1A\x1b[2K\x1b]0;t\x07"
    "B\x7f"
    "C\xC2\x9B"
    "D\xE2\x80\xA8"
    "E\xE2\x80\xA9"
    "F\xE2\x80\xAE" "evil\xE2\x81\xA7" "G";
constexpr std::string_view kShown =
    "x\\n  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\\rA\\u{1b}[1A\\u{1b}[2K\\u{1b}]0;t\\u{7}"
    "B\\u{7f}C\\u{9b}D\\u{2028}E\\u{2029}F\\u{202e}evil\\u{2067}G";

// A JSON string literal holding `text`.
[[nodiscard]] std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// Evidence whose second entry has `id` and stores a wrong link, so that the
// chain breaks there and the report names it.
[[nodiscard]] EvidenceSet evidence_breaking_at(std::string_view id) {
  const std::string first = R"({"id":"e1","timestamp":"t1","station":"ink","action_type":"stroke"})";
  const std::string second = R"({"id":)" + json_string(id) + R"(,"timestamp":"t2","station":"ink","action_type":"fill"})";
  EvidenceSet set = talvane::tools::make_evidence({first, second}, "asset");
  const std::size_t second_line = set.log.find('\n') + 1;
  set.log.replace(second_line, std::string::npos, talvane::tools::entry_line(second, std::string(64, '0')) + '\n');
  return set;
}

[[nodiscard]] std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start != text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The report's lines hold no control byte, no C1 control, no line or paragraph
// separator and no bidirectional control.
[[nodiscard]] ::testing::AssertionResult holds_no_raw_control(std::string_view report) {
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto byte = static_cast<unsigned char>(report[i]);
    const auto next = [&](std::size_t k) { return i + k < report.size() ? static_cast<unsigned char>(report[i + k]) : 0; };
    const bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F;
    const bool c1 = byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F;
    const bool separator = byte == 0xE2 && next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE;
    const bool isolate = byte == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9;
    if (control || c1 || separator || isolate) return ::testing::AssertionFailure() << "raw byte at " << i << ": " << report;
  }
  return ::testing::AssertionSuccess();
}

TEST(ReportEscapes, HostileValueStaysOnItsOwnLineAsVisibleEscapes) {
  struct Case {
    const char* value;
    std::size_t line;       // 1-based report line that shows it
    std::string expected;   // that whole line
  };
  const std::string shown(kShown);
  const Case cases[] = {
      {"manifest path", 5, "  Manifest:  " + shown},
      {"log path", 6, "  Log:       " + shown + " (2 entries)"},
      {"asset path", 7, "  Asset:     " + shown},
      {"id where the chain broke", 10, "  chain_intact:       false FAIL (broke at " + shown + ")"},
      {"a station", 19, "  Stations:  ink, " + shown + ", paint"},
      {"tool name", 21, "  Tool:      " + shown + " v2.4.1"},
      {"tool version", 21, "  Tool:      Talvane Studio v" + shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string value(c.value);
    EvidenceSet set = evidence_breaking_at(value == "id where the chain broke" ? kHostile : "e2");
    if (value == "a station") set.fields.stations_used = {"ink", std::string(kHostile), "paint"};
    if (value == "tool name") set.fields.tool_name = kHostile;
    if (value == "tool version") set.fields.tool_version = kHostile;
    set.manifest = talvane::tools::manifest_json(set.fields);
    std::string manifest = "m.json";
    std::string log = "l.jsonl";
    std::string asset = "a.bin";
    if (value == "manifest path") manifest = kHostile;
    if (value == "log path") log = kHostile;
    if (value == "asset path") asset = kHostile;
    FixtureDirectory directory;
    directory.write(manifest, set.manifest);
    directory.write(log, set.log);
    directory.write(asset, set.asset);

    const RunResult run = run_verifier({"--manifest", manifest, "--log", log, "--asset", asset}, directory.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(holds_no_raw_control(run.out));
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 21u) << run.out;
    EXPECT_EQ(lines[c.line - 1], c.expected);
    EXPECT_EQ(lines[15], "  >>> FAILED \xE2\x80\x94 Evidence chain broken");
  }
}

TEST(ReportEscapes, EveryValueHostileAtOnceStillGivesTwentyOneLines) {
  EvidenceSet set = evidence_breaking_at(kHostile);
  set.fields.stations_used = {std::string(kHostile), std::string(kHostile)};
  set.fields.tool_name = kHostile;
  set.fields.tool_version = kHostile;
  set.manifest = talvane::tools::manifest_json(set.fields);
  // Three distinct hostile names in one directory.
  const std::string manifest = "m" + std::string(kHostile);
  const std::string log = "l" + std::string(kHostile);
  const std::string asset = "a" + std::string(kHostile);
  FixtureDirectory directory;
  directory.write(manifest, set.manifest);
  directory.write(log, set.log);
  directory.write(asset, set.asset);

  const RunResult run = run_verifier({"--manifest", manifest, "--log", log, "--asset", asset}, directory.path());
  const std::string shown(kShown);
  EXPECT_EQ(run.out, "============================================================\n"
                     "Talvane Provenance Verifier\n"
                     "============================================================\n"
                     "\n"
                     "  Manifest:  m" + shown + "\n"
                     "  Log:       l" + shown + " (2 entries)\n"
                     "  Asset:     a" + shown + "\n"
                     "\n"
                     "  log_hash_match:     false FAIL\n"
                     "  chain_intact:       false FAIL (broke at " + shown + ")\n"
                     "  chain_head_match:   true PASS\n"
                     "  asset_hash_match:   true PASS\n"
                     "  no_ai:              true PASS\n"
                     "  action_count_match: true PASS\n"
                     "\n"
                     "  >>> FAILED \xE2\x80\x94 Evidence chain broken\n"
                     "\n"
                     "  Actions:   2\n"
                     "  Stations:  " + shown + ", " + shown + "\n"
                     "  Duration:  6s\n"
                     "  Tool:      " + shown + " v" + shown + "\n");
  EXPECT_TRUE(holds_no_raw_control(run.out));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

TEST(ReportEscapes, NulInAnEvidenceTextIsShownAsBackslashZero) {
  // A path cannot hold NUL, but a JSON string can.
  EvidenceSet set = evidence_breaking_at("e2");
  set.fields.tool_name = std::string("Studio\0Pro\tX", 12);
  set.manifest = talvane::tools::manifest_json(set.fields);
  FixtureDirectory directory;
  directory.write("m", set.manifest);
  directory.write("l", set.log);
  directory.write("a", set.asset);
  const RunResult run = run_verifier({"--manifest", "m", "--log", "l", "--asset", "a"}, directory.path());
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 21u) << run.out;
  EXPECT_EQ(lines[20], "  Tool:      Studio\\0Pro\\tX v2.4.1");
}

}  // namespace
