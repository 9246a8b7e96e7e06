// `talvane record start|add|seal` as a user runs them, with talvane-verify.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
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

// Reads bytes unchanged, so logs can be compared exactly. A file that cannot be opened reads as
// empty, so an empty result does not prove that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts line feeds, so an unfinished last line is not counted: "a\nb" has one line.
std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A complete seal command with names relative to the test's directory. Tests write the asset
// first, and copy the list when they need to append an option.
const std::vector<std::string> kSeal = {"record", "seal", "--log", "a.jsonl", "--asset", "asset", "--manifest",
                                        "m.json", "--tool-name", "Studio", "--tool-version", "2",
                                        "--ai-in-creation-path", "false"};

// Runs talvane as a child process inside a directory of the test's own. googletest builds a new
// fixture object for each test, so a.jsonl and m.json do not carry over from one test to the next.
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
  // Three input lines, of which the empty one is skipped without an entry or an acknowledgement,
  // and the last counts although no line feed ends it.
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
  // The first action names no id, so it gets one from its position in the log, counted from 0.
  EXPECT_TRUE(added.out.starts_with("act-00000000\t"));
  // The link expected here is cut from the second log line: the search starts at the first line
  // feed, skips the 8 characters of "hash":" and takes 64.
  EXPECT_TRUE(added.out.ends_with("tab\\there\t" + second_link + "\n")) << added.out;

  dir.write("asset", "bytes");
  const auto sealed = talvane(kSeal);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_NE(sealed.err.find("sealed 2 entries"), std::string::npos);
  const auto verified =
      testing::run_verifier({"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.out;

  // Sealing again under the same manifest name is refused with a pointer to --force; with that
  // option the same command succeeds.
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

  // The line number in the message belongs to this run's input, so it is 1 again although the log
  // already holds two entries.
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
  // An existing log without a session file beside it. It blocks a new start, and add and seal
  // cannot work on it either.
  dir.write("exists.jsonl", "");
  dir.make_directory("folder.jsonl");
  // The asset exists, so the seal case below fails for its missing session and not for its asset.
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
    // One line feed means the whole error fits on one line, which keeps it readable for scripts;
    // standard output stays empty as well.
    EXPECT_EQ(lines_of(outcome.err), 1U) << c.description << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(c.message_part), std::string::npos) << c.description << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.description;
  }
}

TEST_F(RecordCli, ATornLastLineIsCutOffAndSaidSo) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
  const std::string whole = read_file(dir.path_of("a.jsonl"));
  // Leaves the log as a run stopped in the middle of a write would: one whole entry, then 22 bytes
  // without a line feed.
  dir.write("a.jsonl", whole + "{\"action_type\":\"b\",\"ha");
  const auto added = talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"c\"}\n");
  EXPECT_EQ(added.status, 0);
  // The whole message is compared, so the byte count must match the torn text exactly and nothing
  // else may be said.
  EXPECT_EQ(added.err, "talvane record: cut off an unfinished last line (22 bytes, never acknowledged) from a.jsonl\n");
  EXPECT_TRUE(read_file(dir.path_of("a.jsonl")).starts_with(whole));
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 2U);
  // The torn line used up no number: after act-00000000 the new entry is act-00000001.
  EXPECT_TRUE(added.out.starts_with("act-00000001\t"));
}

// A log that cannot grow (a file-size limit; a full disk fails the same way):
// the batch's write fails, none of it stays or is acknowledged, status 1.
TEST_F(RecordCli, AFailedWriteAcknowledgesNothingOfItsBatch) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
  const std::string before = read_file(dir.path_of("a.jsonl"));
  std::string input;
  // Each action carries 100 characters of params, so twenty of them come to more than 2000 bytes,
  // well over the limit set below.
  for (int i = 0; i < 20; ++i) input += "{\"station\":\"s\",\"action_type\":\"b\",\"params\":\"" + std::string(100, 'x') + "\"}\n";
  testing::ChildOptions two_blocks = testing::in_directory(dir.path());
  // The limit leaves room for the first entry and some of the batch, so a write can succeed in
  // part before it fails.
  two_blocks.file_size_limit = 2 * 512;
  const auto limited = run_talvane({"record", "add", "--log", "a.jsonl"}, two_blocks, input);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_NE(limited.err.find("cannot write to the log 'a.jsonl': File too large"), std::string::npos) << limited.err;
  // Byte for byte the old log: whatever part of the batch did fit has been taken back, and the
  // next run finds no torn line.
  EXPECT_EQ(read_file(dir.path_of("a.jsonl")), before);
}

TEST_F(RecordCli, UsageErrorsHaveStatusTwo) {
  // Status 2 marks a command line that cannot be run as given, status 1 a run that failed. Leaving
  // out --ai-in-creation-path is among these cases, so that declaration has no silent default.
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

// A duration is whole seconds in decimal digits, within what a manifest
// declares: a sign, a base prefix, nothing at all or too many seconds would
// otherwise be read as some other number.
TEST_F(RecordCli, ADurationIsOnlyDecimalSecondsInRange) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
  dir.write("asset", "x");
  // The last value is 2^64, one more than 64 bits can hold; the largest that fits, 2^64 - 1, is
  // accepted further down.
  for (const std::string refused : {"-5", "0x10", "", " 7", "+7", "7s", "1e3", "18446744073709551616"}) {
    std::vector<std::string> arguments = kSeal;
    arguments.insert(arguments.end(), {"--duration-seconds", refused});
    const auto sealed = talvane(arguments);
    EXPECT_EQ(sealed.status, 2) << refused;
    EXPECT_NE(sealed.err.find("--duration-seconds: must be whole seconds written in decimal digits"),
              std::string::npos)
        << refused << ": " << sealed.err;
    // No manifest may be left behind. One left here would also make the last seal of this test
    // fail, since that seal does not pass --force.
    EXPECT_FALSE(std::filesystem::exists(dir.path_of("m.json"))) << refused;
  }
  std::vector<std::string> largest = kSeal;
  largest.insert(largest.end(), {"--duration-seconds", "18446744073709551615"});
  const auto sealed = talvane(largest);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // The digits appear unchanged in the manifest. Had the number gone through a double, it would
  // have been rounded to 18446744073709551616.
  EXPECT_NE(read_file(dir.path_of("m.json")).find("18446744073709551615"), std::string::npos);
}

// A seal declares the log as it stands; adding to it silently would leave a
// (perhaps signed) manifest that no longer verifies.
TEST_F(RecordCli, ASealedSessionRefusesActionsUntilReopenedExplicitly) {
  const std::string action = "{\"station\":\"s\",\"action_type\":\"a\"}\n";
  const std::vector<std::string> verify = {"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"};
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  ASSERT_EQ(talvane({"record", "add", "--log", "a.jsonl"}, action).status, 0);
  dir.write("asset", "x");
  ASSERT_EQ(talvane(kSeal).status, 0);
  // Kept to show that the refused add below leaves the sealed log untouched.
  const std::string sealed_log = read_file(dir.path_of("a.jsonl"));

  const auto refused = talvane({"record", "add", "--log", "a.jsonl"}, action);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("is sealed"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--reopen"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(dir.path_of("a.jsonl")), sealed_log);
  // The refusal changed nothing that the manifest declares, so the evidence still verifies.
  EXPECT_EQ(testing::run_verifier(verify, dir.path()).status, 0);

  // With --reopen the numbering continues after the sealed entry, and a message on standard error
  // asks for a new seal.
  const auto reopened = talvane({"record", "add", "--log", "a.jsonl", "--reopen"}, action);
  EXPECT_EQ(reopened.status, 0) << reopened.err;
  EXPECT_TRUE(reopened.out.starts_with("act-00000001\t")) << reopened.out;
  EXPECT_NE(reopened.err.find("seal it again"), std::string::npos) << reopened.err;
  EXPECT_EQ(testing::run_verifier(verify, dir.path()).status, 1);  // the manifest no longer declares the log
  std::vector<std::string> reseal = kSeal;
  // The old manifest is still there, so the new seal has to replace it.
  reseal.push_back("--force");
  ASSERT_EQ(talvane(reseal).status, 0);
  EXPECT_EQ(testing::run_verifier(verify, dir.path()).status, 0);

  const auto help = talvane({"record", "add", "--help"});
  EXPECT_NE(help.out.find("--reopen"), std::string::npos) << help.out;
}

// talvane started without a standard stream (a daemon may close them): no
// evidence file may be opened on its number, so nothing meant for the stream
// (acknowledgements, messages) lands in the evidence, and a closed standard
// input reads as empty, never as the log. Every subcommand, each stream closed.
TEST_F(RecordCli, AClosedStandardStreamNeverBecomesAnEvidenceFile) {
  enum class Closed { Input, Output, Errors };
  // One subcommand with one closed stream, the exit status it must have and the log it must leave.
  // For add with output closed that is status 1 and two entries: the one from the setup and the
  // valid action, recorded although its acknowledgement could not be written.
  struct Case {
    const char* command;  // inspect, start, add, seal
    Closed closed;
    int status;
    std::size_t entries;  // in the log afterwards
  };
  // `add` gets a valid action and then an invalid one, whose message goes to
  // standard error while the log is open; with no input it records nothing.
  const Case cases[] = {
      {"inspect", Closed::Input, 0, 1},  {"inspect", Closed::Output, 0, 1}, {"inspect", Closed::Errors, 0, 1},
      {"start", Closed::Input, 0, 0},    {"start", Closed::Output, 0, 0},   {"start", Closed::Errors, 0, 0},
      {"add", Closed::Input, 0, 1},      {"add", Closed::Output, 1, 2},     {"add", Closed::Errors, 1, 2},
      {"seal", Closed::Input, 0, 1},     {"seal", Closed::Output, 0, 1},    {"seal", Closed::Errors, 0, 1},
  };
  // A valid action, then one without action_type. The second leaves no entry but makes add write a
  // message.
  const std::string input = "{\"station\":\"s\",\"action_type\":\"b\"}\n{\"station\":\"s\"}\n";
  const std::vector<std::string> verify = {"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"};
  for (const Case& c : cases) {
    const std::string command = c.command;
    SCOPED_TRACE(command + " with standard " +
                 (c.closed == Closed::Input ? "input" : c.closed == Closed::Output ? "output" : "error") + " closed");
    // Every case starts from an empty directory of its own, so a log or manifest from an earlier
    // case cannot hide a failure.
    testing::FixtureDirectory fresh;
    // Runs talvane with its streams open, for the setup before the tested run and the seal after
    // it.
    const auto normally = [&](const std::vector<std::string>& arguments, std::string_view text = {}) {
      return run_talvane(arguments, testing::in_directory(fresh.path()), text);
    };
    fresh.write("asset", "x");
    // The start case must find no log, because start refuses an existing one.
    if (command != "start") {
      ASSERT_EQ(normally({"record", "start", "--log", "a.jsonl"}).status, 0);
      // An unfinished last line: cutting it off is said on standard error.
      ASSERT_EQ(normally({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"a\"}\n").status, 0);
      if (command == "inspect") {
        ASSERT_EQ(normally(kSeal).status, 0);
      }
      // Add and seal get a torn line to cut off. For inspect the log must stay exactly as sealed,
      // or it would no longer match its manifest.
      if (command != "inspect") fresh.write("a.jsonl", read_file(fresh.path_of("a.jsonl")) + "{\"action_type\":\"torn");
    }
    const std::string evidence_before = command == "inspect" ? read_file(fresh.path_of("a.jsonl")) : std::string();

    std::vector<std::string> arguments;
    if (command == "inspect") {
      arguments = {"inspect", "--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"};
    } else if (command == "seal") {
      arguments = kSeal;
    } else {
      arguments = {"record", command, "--log", "a.jsonl"};
    }
    testing::ChildOptions options = testing::in_directory(fresh.path());
    options.no_input = c.closed == Closed::Input;
    if (c.closed == Closed::Output) options.stdout_to = testing::Stream::Closed;
    if (c.closed == Closed::Errors) options.stderr_to = testing::Stream::Closed;
    // Only add with an open input is given actions; the other runs get an empty text.
    const auto run = run_talvane(arguments, options, command == "add" && !options.no_input ? input : "");
    EXPECT_EQ(run.status, c.status) << run.err;

    // The evidence is what it would be with every stream open, and verifies.
    if (command == "inspect") {
      EXPECT_EQ(read_file(fresh.path_of("a.jsonl")), evidence_before);
    }
    const std::string log = read_file(fresh.path_of("a.jsonl"));
    // A message or acknowledgement written into the log would change this count or, on the next
    // line, the ending.
    EXPECT_EQ(lines_of(log), c.entries) << log;
    EXPECT_TRUE(log.empty() || log.ends_with("}\n")) << log;
    // After start and add there is no manifest yet, so the log is sealed now with all streams
    // open. The verifier then judges all four commands alike.
    if (command != "seal" && command != "inspect") {
      ASSERT_EQ(normally(kSeal).status, 0) << log;
    }
    const auto verified = testing::run_verifier(verify, fresh.path());
    EXPECT_EQ(verified.status, 0) << verified.out;
  }
}

TEST_F(RecordCli, HelpShowsAnExampleForEachCommand) {
  for (const std::string command : {"start", "add", "seal"}) {
    const auto help = talvane({"record", command, "--help"});
    EXPECT_EQ(help.status, 0);
    // The command is searched for from this position on, so a usage line printed earlier in the
    // help does not count as the example.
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
  // Polls until the first acknowledgement arrives, with a bound so that a child that never answers
  // fails the test instead of hanging it.
  for (int i = 0; i < 200 && first.out().empty(); ++i) first.collect(10);
  ASSERT_FALSE(first.out().empty());
  const auto started = std::chrono::steady_clock::now();
  const auto second = talvane({"record", "add", "--log", "a.jsonl"}, "{\"station\":\"s\",\"action_type\":\"b\"}\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another process is recording into or sealing it"), std::string::npos) << second.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // refused, not waiting
  // The end of its input lets the first run finish normally, which shows that the refused one did
  // not disturb it.
  first.close_input();
  EXPECT_EQ(first.finish().status, 0);
  // One entry, so the second process added nothing to the log.
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 1U);
}

// Ctrl-C while actions are in hand (read, recorded, not yet synced: a batch
// waits up to 50 ms): they are synced and acknowledged before the run ends.
TEST_F(RecordCli, InterruptionSyncsAndAcknowledgesWhatWasRead) {
  // The signal must come after the child read both actions and before their
  // batch was acknowledged; on a machine too busy to hit that window, try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A missed attempt has already recorded its actions, so the next one needs a new log for the
    // count of two to hold.
    testing::FixtureDirectory fresh;
    ASSERT_EQ(run_talvane({"record", "start", "--log", "a.jsonl"}, testing::in_directory(fresh.path())).status, 0);
    testing::ChildProcess child = testing::start_talvane({"record", "add", "--log", "a.jsonl"},
                                                          testing::in_directory(fresh.path()));
    // Both lines are sent together. The loop below waits until none of the input is left unread,
    // polling every 200 microseconds, which is short against the 50 ms a batch may wait.
    child.write_input("{\"station\":\"s\",\"action_type\":\"a\"}\n{\"station\":\"s\",\"action_type\":\"b\"}\n");
    while (child.input_unread() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    child.collect(0);
    if (!child.out().empty()) continue;  // acknowledged already: the window was missed
    const testing::RunResult ended = child.end_with(SIGINT);
    // An interrupted run reports status 1 even though both actions were recorded and acknowledged.
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(lines_of(ended.out), 2U) << ended.out;
    EXPECT_NE(ended.err.find("interrupted after input line 2"), std::string::npos) << ended.err;
    EXPECT_EQ(lines_of(read_file(fresh.path_of("a.jsonl"))), 2U);
    // One attempt that hits the window is enough; the failure below is reached when all 20 have
    // missed it.
    return;
  }
  FAIL() << "every attempt was acknowledged before the signal could be sent";
}

TEST_F(RecordCli, AReaderThatGoesAwayEndsTheRunWithEverythingRecorded) {
  ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
  testing::ChildProcess child = testing::start_talvane({"record", "add", "--log", "a.jsonl"},
                                                        testing::in_directory(dir.path()));
  // Closed before any action is sent, so the first acknowledgement already meets a pipe without a
  // reader.
  child.close_output();
  child.offer("{\"station\":\"s\",\"action_type\":\"a\"}\n");
  // The input stays open: the failed acknowledgement alone must end the run.
  for (int i = 0; i < 500 && !child.err().ends_with('\n'); ++i) child.collect(10);
  ASSERT_FALSE(child.err().empty()) << "still recording after the reader went away";
  const testing::RunResult ended = child.finish();
  // The run ends with a status and a message of its own. A process killed by SIGPIPE would have
  // given neither.
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("cannot write acknowledgements to standard output: Broken pipe"), std::string::npos)
      << ended.err;
  // The action is in the log although nobody received its acknowledgement. An acknowledgement
  // promises an entry, but a missing one does not mean that the entry is missing, so sending the
  // action again could record it twice.
  EXPECT_EQ(lines_of(read_file(dir.path_of("a.jsonl"))), 1U);
}

}  // namespace
}  // namespace talvane
