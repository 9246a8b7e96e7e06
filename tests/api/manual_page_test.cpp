// The manual page against the program it documents.
//
// The page's examples of the report, the usage line and a fatal stop are held
// to what the built verifier writes, and its lists of context messages and
// checks to the library's, so a change to either shows up as a failure here
// instead of as a page that quietly describes another program.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bin/talvane/exit_status.hpp"
#include "talvane/json.hpp"
#include "talvane/verify.hpp"

namespace {

const std::string kSourceDir = TALVANE_SOURCE_DIR;
const std::string kPagePath = kSourceDir + "/docs/talvane-verify.1";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A line of the page as a reader sees it: the few escapes the page uses
// turned into their characters, font changes dropped.
std::string rendered(std::string line) {
  replace_all(line, "\\fI", "");
  replace_all(line, "\\fB", "");
  replace_all(line, "\\fP", "");
  replace_all(line, "\\-", "-");
  replace_all(line, "\\(em", "\xE2\x80\x94");
  replace_all(line, "\\(aq", "'");
  replace_all(line, "\\e", "\\");
  return line;
}

// The text of every example block (.EX to .EE), each line ending in a line feed.
std::vector<std::string> example_blocks(const std::string& page) {
  std::vector<std::string> blocks;
  std::string* block = nullptr;
  for (const std::string& line : lines_of(page)) {
    if (line == ".EX") {
      block = &blocks.emplace_back();
    } else if (line == ".EE") {
      block = nullptr;
    } else if (block != nullptr) {
      *block += rendered(line) + '\n';
    }
  }
  return blocks;
}

// The first example block that begins with `start`, or the empty text.
std::string block_starting(const std::string& page, std::string_view start) {
  for (const std::string& block : example_blocks(page)) {
    if (block.starts_with(start)) return block;
  }
  return {};
}

struct ShellRun {
  std::string output;
  int status = -1;
};

// Runs `command` with /bin/sh in the repository root and captures its standard output.
ShellRun run_shell(const std::string& command) {
  ShellRun run;
  const std::string line = "cd '" + kSourceDir + "' && env -u TALVANE_BACKTRACE " + command;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
  const int wait_status = pclose(pipe);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  return run;
}

const std::string kVerifier = std::string("'") + TALVANE_VERIFY_BINARY + "'";

// Every page in docs/, as installed (uncompressed).
std::vector<std::filesystem::path> manual_pages() {
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/docs")) {
    if (entry.path().extension() == ".1") pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// Every page renders with man without a warning: a macro it does not know, a
// bad escape or a line too long to fit are lost or garbled for the reader.
TEST(ManualPages, RenderWithoutWarnings) {
  if (run_shell("man --version >/dev/null 2>&1").status != 0) {
    // Built for continuous integration, a missing man fails.
    if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "man is not installed (package man-db)";
    GTEST_SKIP() << "man is not installed (package man-db)";
  }
  const std::vector<std::filesystem::path> pages = manual_pages();
  EXPECT_GE(pages.size(), 3U);
  for (const std::filesystem::path& page : pages) {
    SCOPED_TRACE(page.filename().string());
    const ShellRun run = run_shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l '" + page.string() +
                                   "' 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
  }
}

class ManualPage : public testing::Test {
 protected:
  void SetUp() override {
    page_ = read_file(kPagePath);
    ASSERT_FALSE(page_.empty()) << "cannot read " << kPagePath;
  }
  std::string page_;
};

TEST_F(ManualPage, TitleNamesTheProjectVersion) {
  bool found = false;
  for (const std::string& line : lines_of(page_)) {
    if (!line.starts_with(".TH ")) continue;
    found = true;
    EXPECT_NE(line.find("\"talvane-verify " TALVANE_PROJECT_VERSION "\""), std::string::npos) << line;
  }
  EXPECT_TRUE(found) << "no .TH line";
}

TEST_F(ManualPage, ListsEveryContextMessageAndCheckInOrder) {
  using talvane::LoadStage;
  std::vector<std::string> context_messages;
  for (LoadStage stage : {LoadStage::ComputeDigest, LoadStage::ReadManifest, LoadStage::ParseManifest,
                          LoadStage::ReadLog, LoadStage::ReadAsset, LoadStage::ParseLogEntry}) {
    context_messages.emplace_back(talvane::context_message(stage));
  }
  const std::vector<std::string> checks = {"log_hash_match",   "chain_intact", "chain_head_match",
                                           "asset_hash_match", "no_ai",        "action_count_match"};
  // Each is the bold term of its own entry, in the order a run meets it.
  std::vector<std::string> bold_terms;
  for (const std::string& line : lines_of(page_)) {
    if (line.starts_with(".B ")) bold_terms.push_back(rendered(line.substr(3)));
  }
  const std::vector<std::string>* const sequences[] = {&context_messages, &checks};
  for (const std::vector<std::string>* terms : sequences) {
    auto from = bold_terms.begin();
    for (const std::string& term : *terms) {
      SCOPED_TRACE(term);
      const auto at = std::find(from, bold_terms.end(), term);
      EXPECT_TRUE(at != bold_terms.end()) << "not listed, or listed out of order";
      if (at != bold_terms.end()) from = at;
    }
  }
}

TEST_F(ManualPage, SigningExampleIsTheReadmesThatTheTestsRun) {
  // tests/cli/signing_example_test.cpp runs the README's block; the page must show the same.
  const std::string readme = read_file(kSourceDir + "/README.md");
  const std::size_t section = readme.find("## What VERIFIED proves");
  ASSERT_NE(section, std::string::npos) << "the README has no section on what VERIFIED proves";
  const std::size_t open = readme.find("```sh\n", section);
  const std::size_t close = readme.find("```\n", open + 6);
  ASSERT_NE(close, std::string::npos);
  const std::string readme_block = readme.substr(open + 6, close - open - 6);
  EXPECT_NE(page_.find(".SH WHAT VERIFIED PROVES\n"), std::string::npos);
  EXPECT_EQ(block_starting(page_, "# The author: sign"), readme_block);
}

TEST_F(ManualPage, UsageLineIsTheVerifiers) {
  const ShellRun run = run_shell(kVerifier + " 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(block_starting(page_, "Usage:"), run.output);
}

TEST_F(ManualPage, ReportExampleIsTheVerifiersReportOnTheValidExample) {
  if (read_file(kSourceDir + "/examples/valid/provenance.json").empty()) {
    GTEST_SKIP() << "examples/valid/ is absent";
  }
  const ShellRun run = run_shell(kVerifier +
                            " --manifest examples/valid/provenance.json --log examples/valid/actions.jsonl"
                            " --asset examples/valid/sprite.png 2>/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(block_starting(page_, "===="), run.output);
}

TEST_F(ManualPage, FatalStopExampleHasTheVerifiersForm) {
  const std::string block = block_starting(page_, "thread ");
  const std::vector<std::string> expected = lines_of(block);
  ASSERT_EQ(expected.size(), 3U) << block;

  const ShellRun run = run_shell(kVerifier +
                            " --manifest no-such-file.json --log no-such-file.jsonl --asset no-such-file.png"
                            " 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 101);
  const std::vector<std::string> stderr_lines = lines_of(run.output);
  ASSERT_EQ(stderr_lines.size(), 4U) << run.output;
  EXPECT_EQ(stderr_lines[0], "");
  // The header's thread id, line and column are placeholders in the page.
  std::string header_pattern;
  for (const std::string& raw_line : lines_of(page_)) {
    if (!raw_line.starts_with("thread ")) continue;
    std::string pattern = std::regex_replace(rendered(raw_line), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    replace_all(pattern, "tid", "[0-9]+");
    replace_all(pattern, ":line:column:", ":[0-9]+:[0-9]+:");
    header_pattern = pattern;
  }
  EXPECT_TRUE(std::regex_match(stderr_lines[1], std::regex(header_pattern)))
      << stderr_lines[1] << "\n does not match \n" << header_pattern;
  EXPECT_EQ(stderr_lines[2], expected[1]);
  EXPECT_EQ(stderr_lines[3], expected[2]);
}

}  // namespace

// ---- talvane(1) -------------------------------------------------------------
//
// The page of the companion program: its JSON examples are what `talvane
// inspect --json` writes for the same evidence (member names and values; the
// page spreads each object over lines), and its exit statuses are the program's.

namespace {

const std::string kTalvane = std::string("'") + TALVANE_PROGRAM + "'";

class TalvanePage : public testing::Test {
 protected:
  void SetUp() override {
    page_ = read_file(kSourceDir + "/docs/talvane.1");
    ASSERT_FALSE(page_.empty()) << "cannot read docs/talvane.1";
  }
  std::string page_;
};

TEST_F(TalvanePage, TitleNamesTheProjectVersion) {
  EXPECT_NE(page_.find(".TH TALVANE 1 \"December 2026\" \"talvane " TALVANE_PROJECT_VERSION "\""), std::string::npos);
}

TEST_F(TalvanePage, JsonExamplesAreWhatInspectWrites) {
  const std::pair<std::string_view, std::string> examples[] = {
      {R"({"manifest": "examples/tampered/)",
       "--manifest examples/tampered/provenance.json --log examples/tampered/actions.jsonl"
       " --asset examples/tampered/sprite.png"},
      {R"({"manifest": "missing.json")",
       "--manifest missing.json --log examples/tampered/actions.jsonl --asset examples/tampered/sprite.png"},
  };
  for (const auto& [start, arguments] : examples) {
    SCOPED_TRACE(start);
    const std::string block = block_starting(page_, start);
    auto shown = talvane::parse_json(block);
    ASSERT_TRUE(shown) << block;
    const ShellRun run = run_shell(kTalvane + " inspect --json " + arguments + " 2>/dev/null");
    EXPECT_EQ(run.status, 1);
    auto written = talvane::parse_json(run.output);
    ASSERT_TRUE(written) << run.output;
    EXPECT_EQ(talvane::canonical_text(shown->root()), talvane::canonical_text(written->root()));
  }
}

TEST_F(TalvanePage, ExitStatusesAreTheProgramsOwn) {
  // The terms of the EXIT STATUS section's entries, in order.
  std::vector<std::string> statuses;
  bool in_section = false;
  std::string previous;
  for (const std::string& line : lines_of(page_)) {
    if (line.starts_with(".SH ")) in_section = line == ".SH EXIT STATUS";
    if (in_section && previous == ".TP" && line.starts_with(".B ")) statuses.push_back(line.substr(3));
    previous = line;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "1", "2", std::to_string(talvane::cli::kInterruptedStatus)}));

  const std::string valid = " inspect --manifest examples/valid/provenance.json --log examples/valid/actions.jsonl"
                            " --asset examples/valid/sprite.png";
  const std::string tampered = " inspect --manifest examples/tampered/provenance.json"
                               " --log examples/tampered/actions.jsonl --asset examples/tampered/sprite.png";
  EXPECT_EQ(run_shell(kTalvane + valid + " 2>/dev/null").status, 0);
  EXPECT_EQ(run_shell(kTalvane + tampered + " 2>/dev/null").status, 1);
  EXPECT_EQ(run_shell(kTalvane + " inspect --manifest examples/valid/provenance.json 2>/dev/null").status, 2);
  EXPECT_EQ(run_shell(kTalvane + " inspect --batch no-such-batch.tsv 2>/dev/null").status, 2);
}

}  // namespace
