// `talvane record start|add|seal` as a user runs them, with talvane-verify.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "record/random_actions.hpp"
#include "support/fixture_directory.hpp"
#include "support/run_talvane.hpp"
#include "support/run_verifier.hpp"

namespace talvane {
namespace {

using testing::run_talvane;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

const std::vector<std::string> kSeal = {"record", "seal", "--log", "a.jsonl", "--asset", "asset", "--manifest",
                                        "m.json", "--tool-name", "Studio", "--tool-version", "2",
                                        "--ai-in-creation-path", "false"};

class RecordCli : public ::testing::Test {
 protected:
  [[nodiscard]] testing::RunResult talvane(const std::vector<std::string>& arguments, std::string_view input = {}) {
    return run_talvane(arguments, testing::in_directory(dir.path()), input);
  }
  testing::FixtureDirectory dir;
};

TEST_F(RecordCli, StartAddSealVerify) {
  const auto started = talvane({"record", "start", "--log", "a.jsonl"});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.out, "");
  const auto added = talvane({"record", "add", "--log", "a.jsonl"},
                             "{\"station\":\"ink\",\"action_type\":\"stroke\",\"params\":{\"w\":3e23}}\n"
                             "\n"
                             "{\"id\":\"tab\\there\",\"station\":\"ink\",\"action_type\":\"fill\"}");  // no final line feed
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "");
  const std::string log = read_file(dir.path_of("a.jsonl"));
  ASSERT_EQ(lines_of(added.out), 2U);
  ASSERT_EQ(lines_of(log), 2U);
  // ID<TAB>LINK, the id with JSON's escapes: the tab in it cannot split the line.
  const std::string second_link = log.substr(log.find("\"hash\":\"", log.find('\n')) + 8, 64);
  EXPECT_TRUE(added.out.starts_with("act-00000000\t"));
  EXPECT_TRUE(added.out.ends_with("tab\\there\t" + second_link + "\n")) << added.out;

  dir.write("asset", "bytes");
  const auto sealed = talvane(kSeal);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_NE(sealed.err.find("sealed 2 entries"), std::string::npos);
  const auto verified =
      testing::run_verifier({"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.out;

  const auto again = talvane(kSeal);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  std::vector<std::string> forced = kSeal;
  forced.push_back("--force");
  EXPECT_EQ(talvane(forced).status, 0);
}

TEST_F(RecordCli, AnInvalidActionStopsTheRunNamingItsLineAndKeepsWhatCameBefore) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl", "--chain-root", std::string(64, 'c')}).status, 0);
  const auto added = talvane({"record", "add", "--log", "a.jsonl", "--sync", "each"},
                             "{\"station\":\"s\",\"action_type\":\"a\"}\n"
                             "{\"station\":\"s\",\"action_type\":\"b\"}\n"
                             "{\"station\":\"s\"}\n"
                             "{\"station\":\"s\",\"action_type\":\"d\"}\n");
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(lines_of(added.out), 2U);
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 2U);
  EXPECT_NE(added.err.find("input line 3: the action has no `action_type`"), std::string::npos) << added.err;
  EXPECT_EQ(lines_of(added.err), 1U);

  const auto not_json = talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\n");
  EXPECT_EQ(not_json.status, 1);
  EXPECT_NE(not_json.err.find("input line 1: the action is not JSON: Error(\"EOF while parsing a value\""),
            std::string::npos)
      << not_json.err;
}

TEST_F(RecordCli, ErrorsAreOneLineWithStatusOne) {
  struct Case {
    const char* description;
    std::vector<std::string> arguments;
    const char* message_part;
  };
  dir.write("exists.jsonl", "");
  dir.make_directory("folder.jsonl");
  dir.write("asset", "x");
  const Case cases[] = {
      {"start over an existing log", {"record", "start", "--log", "exists.jsonl"}, "already exists"},
      {"add without a session", {"record", "add", "--log", "exists.jsonl"}, "missing session file 'exists.jsonl.session'"},
      {"add to a missing log", {"record", "add", "--log", "none.jsonl"}, "start a session"},
      {"add to a folder", {"record", "add", "--log", "folder.jsonl"}, "Is a directory"},
      {"seal without a session",
       {"record", "seal", "--log", "exists.jsonl", "--asset", "asset", "--manifest", "m.json", "--tool-name", "n",
        "--tool-version", "1", "--ai-in-creation-path", "true"},
       "missing session file"},
  };
  for (const Case& c : cases) {
    const auto outcome = talvane(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.description;
    EXPECT_EQ(lines_of(outcome.err), 1U) << c.description << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(c.message_part), std::string::npos) << c.description << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.description;
  }
}

TEST_F(RecordCli, ATornLastLineIsCutOffAndSaidSo) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
  const std::string whole = read_file(dir.path_of("a.jsonl"));
  dir.write("a.jsonl", whole + "{\"action_type\":\"b\",\"ha");
  const auto added = talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"c\"}\n");
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.err, "talvane record: cut off an unfinished last line (22 bytes, never acknowledged) from a.jsonl\n");
  EXPECT_TRUE(read_file(dir.path_of("a.jsonl")).starts_with(whole));
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 2U);
  EXPECT_TRUE(added.out.starts_with("act-00000001\t"));
}

// A log that cannot grow (a file-size limit; a full disk fails the same way):
// the batch's write fails, none of it stays or is acknowledged, status 1.
TEST_F(RecordCli, AFailedWriteAcknowledgesNothingOfItsBatch) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
  const std::string before = read_file(dir.path_of("a.jsonl"));
  std::string input;
  for (int i = 0; i < 20; ++i) input += "{\"station\":\"s\",\"action_type\":\"b\",\"params\":\"" + std::string(100, 'x') + "\"}\n";
  testing::ChildOptions two_blocks = testing::in_directory(dir.path());
  two_blocks.file_size_limit = 2 * 512;
  const auto limited = run_talvane({"record", "add", "--log", "a.jsonl"}, two_blocks, input);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_NE(limited.err.find("cannot write to the log 'a.jsonl': File too large"), std::string::npos) << limited.err;
  EXPECT_EQ(read_file(dir.path_of("a.jsonl")), before);
}

TEST_F(RecordCli, UsageErrorsHaveStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"record"},
      {"record", "start"},
      {"record", "start", "--log", "a", "--chain-root", "ABC"},
      {"record", "add", "--log", "a", "--sync", "sometimes"},
      {"record", "seal", "--log", "a", "--asset", "b", "--manifest", "c", "--tool-name", "n", "--tool-version", "1"},
      {"record", "seal", "--log", "a", "--asset", "b", "--manifest", "c", "--tool-name", "n", "--tool-version", "1",
       "--ai-in-creation-path", "maybe"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(talvane(arguments).status, 2) << arguments.back();
  }
}

TEST_F(RecordCli, HelpShowsAnExampleForEachCommand) {
  for (const std::string command : {"start", "add", "seal"}) {
    const auto help = talvane({"record", command, "--help"});
    EXPECT_EQ(help.status, 0);
    const std::size_t example = help.out.find("Example:\n");
    ASSERT_NE(example, std::string::npos) << help.out;
    EXPECT_NE(help.out.find("talvane record " + command + " --log", example), std::string::npos) << help.out;
  }
  const auto help = talvane({"record", "--help"});
  EXPECT_NE(help.out.find("does not make evidence trustworthy"), std::string::npos);
}

TEST_F(RecordCli, ASecondAddIsRefusedAtOnceWhileOneRecords) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  testing::ChildProcess first = testing::start_talvane({"record", "add", "--log", "a.jsonl"},
                                                        testing::in_directory(dir.path()));
  std::string acknowledged;
  // Once the first has acknowledged an action it holds the lock.
  first.offer("{\"station\":\"s\",\"action_type\":\"a\"}\n");
  for (int i = 0; i < 200 && first.out().empty(); ++i) first.collect(10);
  ASSERT_FALSE(first.out().empty());
  const auto started = std::chrono::steady_clock::now();
  const auto second = talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"b\"}\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another process is recording into or sealing it"), std::string::npos) << second.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // refused, not waiting
  first.close_input();
  EXPECT_EQ(first.finish().status, 0);
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 1U);
}

TEST_F(RecordCli, InterruptionSyncsAndAcknowledgesWhatWasRead) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  testing::ChildProcess child = testing::start_talvane({"record", "add", "--log", "a.jsonl"},
                                                        testing::in_directory(dir.path()));
  child.offer("{\"station\":\"s\",\"action_type\":\"a\"}\n{\"station\":\"s\",\"action_type\":\"b\"}\n");
  for (int i = 0; i < 200 && lines_of(child.out()) < 2; ++i) child.collect(10);
  const testing::RunResult ended = child.end_with(SIGINT);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(lines_of(ended.out), 2U);
  EXPECT_NE(ended.err.find("interrupted after input line 2"), std::string::npos) << ended.err;
}

TEST_F(RecordCli, AReaderThatGoesAwayEndsTheRunWithEverythingRecorded) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  testing::ChildProcess child = testing::start_talvane({"record", "add", "--log", "a.jsonl"},
                                                        testing::in_directory(dir.path()));
  child.close_output();
  child.offer("{\"station\":\"s\",\"action_type\":\"a\"}\n");
  // The input stays open: the failed acknowledgement alone must end the run.
  for (int i = 0; i < 500 && !child.err().ends_with('\n'); ++i) child.collect(10);
  ASSERT_FALSE(child.err().empty()) << "still recording after the reader went away";
  const testing::RunResult ended = child.finish();
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("cannot write acknowledgements to standard output: Broken pipe"), std::string::npos)
      << ended.err;
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 1U);
}

}  // namespace
}  // namespace talvane
