// `talvane inspect --batch`: many sets in one run, results in input order
// whatever the number of jobs, bad lines reported and counted, the summary on
// standard error, the exit statuses, and Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "support/address_sanitizer.hpp"
#include "support/run_talvane.hpp"

namespace {

using talvane::JsonValue;
using talvane::testing::at;
using talvane::testing::FixtureDirectory;
using talvane::testing::RunResult;
using talvane::testing::text_at;

// A set in its own subdirectory; gives the batch line naming it.
std::string add_set(const FixtureDirectory& directory, const std::string& name,
                    const talvane::tools::EvidenceSet& set) {
  // The paths in the line are relative, so the program has to run inside `directory`. The line
  // comes without an ending, which lets callers choose "\n", "\r\n" or none.
  talvane::testing::write_set(directory, set, name);
  return name + "/m.json\t" + name + "/l.jsonl\t" + name + "/a.bin";
}

struct Expected {
  // Counted from 1 over all lines of the batch, blank ones included.
  std::uint64_t line;
  std::string verdict;
};

// Reads every JSON line back and compares lines and verdicts in order.
void expect_results(const std::string& out, const std::vector<Expected>& expected) {
  const std::vector<std::string> lines = talvane::testing::lines_of(out);
  // A failed ASSERT returns from this helper only; the calling test goes on with its own checks.
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("result " + std::to_string(i));
    // lines_of has taken the line feed off, so it is put back before the line is read as JSON.
    const auto document = talvane::testing::read_json_line(lines[i] + '\n');
    ASSERT_TRUE(document);
    const JsonValue* line = at(document->root(), {"line"});
    ASSERT_TRUE(line != nullptr && line->is_number());
    EXPECT_EQ(line->as_unsigned(), expected[i].line);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), expected[i].verdict);
  }
}

// Gives a regular expression, because the elapsed time varies. For (6, 5, 15) it matches "26 sets
// in 0.42 s: 6 verified, 5 failed, 15 unreadable" and a line feed.
std::string summary(std::uint64_t verified, std::uint64_t failed, std::uint64_t unreadable) {
  const std::uint64_t sets = verified + failed + unreadable;
  // Exactly one set is written "1 set"; zero takes the plural.
  return std::to_string(sets) + (sets == 1 ? " set" : " sets") + R"( in [0-9]+\.[0-9]{2} s: )" +
         std::to_string(verified) + " verified, " + std::to_string(failed) + " failed, " + std::to_string(unreadable) +
         " unreadable\n";
}

TEST(Batch, ResultsComeInInputOrderWhateverTheJobs) {
  FixtureDirectory directory;
  // A large set first, so that later small sets finish before it when several jobs run.
  const talvane::tools::ManifestFields large_fields =
      *talvane::tools::write_evidence_files(directory.path() / "large", 20000, 1 << 20, 7);
  (void)large_fields;
  std::string batch = "large/provenance.json\tlarge/actions.jsonl\tlarge/asset.bin\n";
  std::vector<Expected> expected{{1, "verified"}};
  talvane::tools::EvidenceSet tampered = talvane::testing::sample_set();
  talvane::testing::store_wrong_link(tampered, 1);
  std::uint64_t line = 1;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "s" + std::to_string(i);
    switch (i % 6) {
      case 0:
        batch += add_set(directory, name, talvane::testing::sample_set()) + "\n";
        expected.push_back({++line, "verified"});
        break;
      case 1:
        // The CRLF ending must not become part of the asset path. If it did, the set would come
        // out unreadable and not failed.
        batch += add_set(directory, name, tampered) + "\r\n";
        expected.push_back({++line, "failed"});
        break;
      case 2:  // blank lines count, yield nothing
        // One empty line and one holding a space and a tab. The tab must not make the second count
        // as a line with fields.
        batch += "\n \t\n";
        line += 2;
        break;
      case 3:
        // No set is written under this name, so none of the three files exists.
        batch += name + "/m.json\tmissing.jsonl\tmissing.bin\n";
        expected.push_back({++line, "unreadable"});
        break;
      case 4:
        batch += "only\ttwo\n";
        expected.push_back({++line, "unreadable"});
        break;
      case 5:
        // Three fields, but the middle one is empty, so this is refused although the number of
        // fields is right.
        batch += "a\t\tc\n";
        expected.push_back({++line, "unreadable"});
        break;
    }
  }
  directory.write("batch.tsv", batch);
  // One worker, a few and more: the same batch must give the same results in the same order each
  // time.
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const RunResult run = talvane::testing::run_talvane({"inspect", "--batch", "batch.tsv", "--jobs", jobs, "--json"},
                                                        talvane::testing::in_directory(directory.path()));
    expect_results(run.out, expected);
    // One failed or unreadable set is enough for status 1, however many others are verified.
    EXPECT_EQ(run.status, 1);
    // Thirty turns over six kinds give five of each: 5 verified and the large set make 6, then 5
    // failed, and three unreadable kinds make 15. regex_match covers the whole of standard error,
    // so any further output there would fail the test.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("talvane inspect: " + summary(6, 5, 15)))) << run.err;
  }
}

TEST(Batch, StandardInputAllVerifiedIsStatusZero) {
  FixtureDirectory directory;
  std::string batch;
  for (int i = 0; i < 3; ++i)
    batch += add_set(directory, "s" + std::to_string(i), talvane::testing::sample_set()) + "\n";
  const RunResult run = talvane::testing::run_talvane({"inspect", "--batch", "-"},
                                                      talvane::testing::in_directory(directory.path()), batch);
  // Without --json each result is one line of text, with the paths just as the batch line gave
  // them.
  EXPECT_EQ(run.out,
            "VERIFIED    s0/m.json  s0/l.jsonl  s0/a.bin\n"
            "VERIFIED    s1/m.json  s1/l.jsonl  s1/a.bin\n"
            "VERIFIED    s2/m.json  s2/l.jsonl  s2/a.bin\n");
  EXPECT_TRUE(std::regex_match(run.err, std::regex("talvane inspect: " + summary(3, 0, 0)))) << run.err;
  EXPECT_EQ(run.status, 0);

  // This batch line has no line feed at its end and must still be taken as a set. It also checks
  // the singular in the summary.
  const RunResult one = talvane::testing::run_talvane({"inspect", "--batch", "-"},
                                                      talvane::testing::in_directory(directory.path()),
                                                      add_set(directory, "s0", talvane::testing::sample_set()));
  EXPECT_TRUE(std::regex_match(one.err, std::regex("talvane inspect: " + summary(1, 0, 0)))) << one.err;

  // A batch of nothing but blank lines holds no set, so nothing can fail and the status is 0.
  const RunResult empty = talvane::testing::run_talvane({"inspect", "--batch", "-"}, {}, "\n\n");
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.status, 0);
}

TEST(Batch, LinesThatNameNoSetAreReportedWithTheirNumber) {
  // 70 * 1024 is 71680 bytes, above the limit of 65536 that the message names.
  const std::string long_line(70 * 1024, 'x');
  // The part holding a NUL is given an explicit length, since a string made from the literal alone
  // would end at the NUL. The last line has no line feed and must be reported all the same.
  const std::string batch = std::string("m\tl\ta\tx\n") + "m\tl\t\n" + std::string("m\0q\tl\ta\n", 9) + long_line +
                            "\n" + "\xFF\xFEm.json\tl\ta\n" + "one field";
  const RunResult run = talvane::testing::run_talvane({"inspect", "--batch", "-", "--json", "--jobs", "2"}, {}, batch);
  const std::vector<std::string> lines = talvane::testing::lines_of(run.out);
  ASSERT_EQ(lines.size(), 6U) << run.out;
  // Index i belongs to batch line i + 1. The fifth line is well formed even though its path is not
  // UTF-8, so it gets as far as opening the manifest and fails there, with another stage and no
  // line number in its message.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"batch_line", "batch line 1: the line names an identity, but signatures are checked only with --allowed-signers"},
      {"batch_line", "batch line 2: the asset path is empty"},
      {"batch_line", "batch line 3: the manifest path holds a NUL byte"},
      {"batch_line", "batch line 4: the line is longer than 65536 bytes"},
      {"read_manifest",
       R"(Failed to read manifest: Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {"batch_line",
       "batch line 6: expected three paths separated by tabs (manifest, log, asset) and an optional identity, found 1 field"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const auto document = talvane::testing::read_json_line(lines[i] + '\n');
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), "unreadable");
    EXPECT_EQ(text_at(document->root(), {"error", "stage"}), expected[i].first);
    EXPECT_EQ(text_at(document->root(), {"error", "message"}), expected[i].second);
  }
  // The paths are the line's fields only when it holds three or four; a path that is
  // not UTF-8 is still a valid JSON text, each bad byte written as U+FFFD.
  const std::vector<std::array<std::string, 3>> paths = {
      {"m", "l", "a"},        {"m", "l", ""}, {std::string("m\0q", 3), "l", "a"},
      {"", "", ""},           {"\xEF\xBF\xBD\xEF\xBF\xBDm.json", "l", "a"},
      {"", "", ""},
  };
  // A line that is refused still shows the paths it named: the second keeps "m" and "l" beside its
  // empty asset. The line that is too long and the line with one field give three empty paths.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const auto document = talvane::testing::read_json_line(lines[i] + '\n');
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"manifest"}), paths[i][0]);
    EXPECT_EQ(text_at(document->root(), {"log"}), paths[i][1]);
    EXPECT_EQ(text_at(document->root(), {"asset"}), paths[i][2]);
  }
  EXPECT_EQ(run.status, 1);
}

TEST(Batch, BatchFileThatCannotBeReadIsStatusTwo) {
  FixtureDirectory directory;
  directory.make_directory("folder");
  // Two different failures: the missing file cannot be opened at all, while Linux lets a directory
  // be opened for reading and refuses only the read itself.
  for (const auto& [file, reason] : {std::pair{"missing.tsv", "No such file or directory (os error 2)"},
                                     std::pair{"folder", "Is a directory (os error 21)"}}) {
    SCOPED_TRACE(file);
    const RunResult run = talvane::testing::run_talvane({"inspect", "--batch", file},
                                                        talvane::testing::in_directory(directory.path()));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("talvane inspect: cannot read the batch file ") + file + ": " + reason + "\n");
    // Status 2 means that the run itself could not be done, as opposed to 1 for evidence that
    // failed or could not be read.
    EXPECT_EQ(run.status, 2);
  }
}

TEST(Batch, ResultsThatCannotBeWrittenAreStatusTwo) {
  FixtureDirectory directory;
  const std::string line = add_set(directory, "s", talvane::testing::sample_set()) + "\n";
  directory.write("batch.tsv", line + line);
  // A shell is used because the redirection to /dev/full needs one. It changes directory first,
  // since the paths in the batch and in the options are relative, and the quotes keep spaces in
  // either path from splitting it.
  const std::string program = std::string("cd '") + directory.path().string() + "' && '" + TALVANE_PROGRAM + "'";
  for (const std::string arguments :
       {" inspect --batch batch.tsv --json", " inspect --manifest s/m.json --log s/l.jsonl --asset s/a.bin"}) {
    SCOPED_TRACE(arguments);
    // On Linux every write to /dev/full fails as if the disk were full. Both sets are sound, so a
    // status of 2 can come only from the output that was lost.
    const int status = std::system((program + arguments + " >/dev/full 2>/dev/null").c_str());
    // std::system gives a wait status, so the exit status has to be taken out of it with these
    // macros.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

TEST(Batch, WorkersThatCannotStartLeaveTheWorkToThoseThatDid) {
  if (TALVANE_SHADOW_MEMORY_SANITIZER) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  FixtureDirectory directory;
  std::string batch;
  std::vector<Expected> expected;
  // Counting from 1 makes i both the name of the set and its line number in the batch.
  for (std::uint64_t i = 1; i <= 50; ++i) {
    batch += add_set(directory, "s" + std::to_string(i), talvane::testing::sample_set()) + "\n";
    expected.push_back({i, "verified"});
  }
  directory.write("batch.tsv", batch);
  // 400 MB of address space holds a few dozen thread stacks, not 4000.
  talvane::testing::ChildOptions limited = talvane::testing::in_directory(directory.path());
  // 400000 * 1024 is 409600000 bytes. The limit covers the whole address space of the child,
  // including the space set aside for thread stacks that are never touched.
  limited.address_space_limit = std::uint64_t{400000} * 1024;
  const RunResult run =
      talvane::testing::run_talvane({"inspect", "--batch", "batch.tsv", "--json", "--jobs", "4000"}, limited);
  // Every set must still be done, in order, and the threads that failed to start must leave no
  // message and no other status behind.
  expect_results(run.out, expected);
  EXPECT_TRUE(std::regex_match(run.err, std::regex("talvane inspect: " + summary(50, 0, 0)))) << run.err;
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, UsageErrorsAreStatusTwoAndHelpAndVersionZero) {
  // Besides missing and unknown words, the list covers options that exclude each other: --batch
  // cannot go with --manifest, and --jobs has a meaning only with --batch. Zero jobs and an empty
  // path are refused as well.
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {"inspect"},
      {"inspect", "--manifest", "m", "--log", "l"},
      {"inspect", "--manifest", "", "--log", "l", "--asset", "a"},
      {"inspect", "--batch", "b", "--manifest", "m"},
      {"inspect", "--batch", "b", "--jobs", "0"},
      {"inspect", "--jobs", "2", "--manifest", "m", "--log", "l", "--asset", "a"},
      {"inspect", "--unknown"},
      {"frobnicate"},
  };
  for (const std::vector<std::string>& arguments : usage_errors) {
    // The arguments are joined only for the trace, so a failure shows which command line it
    // belongs to.
    std::string shown;
    for (const std::string& argument : arguments) shown += argument + ' ';
    SCOPED_TRACE(shown);
    const RunResult run = talvane::testing::run_talvane(arguments);
    EXPECT_EQ(run.status, 2);
    // A usage error goes to standard error alone, so a program reading the results through a pipe
    // never gets it as data.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  // Help that was asked for is a result: it goes to standard output, with status 0.
  const RunResult help = talvane::testing::run_talvane({"inspect", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--batch"), std::string::npos);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  const RunResult version = talvane::testing::run_talvane({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version macro has to be a string literal, because the compiler joins it with its
  // neighbours.
  EXPECT_EQ(version.out, "talvane " TALVANE_PROJECT_VERSION "\n");
}

// ---- Ctrl-C and terminals ----------------------------------------------------------

TEST(Interrupt, CtrlCWritesTheFinishedResultsThenTheSummary) {
  FixtureDirectory directory;
  const std::string line = add_set(directory, "s", talvane::testing::sample_set()) + "\n";
  talvane::testing::ChildProcess process = talvane::testing::start_talvane(
      {"inspect", "--batch", "-", "--json", "--jobs", "2"}, talvane::testing::in_directory(directory.path()));
  // Three sets, then the batch waits for more input that never comes.
  process.write_input(line + line + line);
  std::string out;
  // Reading three whole lines before the interrupt makes sure that all three sets are finished. An
  // earlier signal could leave fewer results and make the test depend on timing.
  for (int i = 0; i < 3; ++i) out += process.read_output_line();
  process.interrupt();
  // Standard input stays open until the program has ended on its own.
  for (std::string line; !(line = process.read_output_line()).empty();) out += line;
  const RunResult run = process.finish();
  out += run.out;
  expect_results(out, {{1, "verified"}, {2, "verified"}, {3, "verified"}});
  EXPECT_TRUE(std::regex_match(run.err, std::regex("talvane inspect: interrupted after " + summary(3, 0, 0))))
      << run.err;
  // 130 is the shell convention of 128 plus the signal number, here SIGINT, which is 2.
  EXPECT_EQ(run.status, 130);
}

// A batch whose set on line `held` has for its asset a sparse file of a
// tebibyte: digesting it would take many minutes, so that set stays in hand as
// long as the test wants. (A batch reads regular files only: a named pipe
// waiting for its writer no longer holds a set, it makes it unreadable.)
struct HeldBatch {
  // Owns the files of the batch and has to live as long as the program under test, which runs in
  // it.
  FixtureDirectory directory;
  std::filesystem::path asset;

  // `held` is a line number from 1 to `sets`; the other lines get sound sets of their own.
  HeldBatch(int sets, int held) {
    // Only the manifest and the log of this set are used. The batch line names the large file as
    // asset, so the digest can never be the declared one, and the set comes out failed once it is
    // let go.
    talvane::testing::write_set(directory, talvane::testing::sample_set(), "held");
    asset = directory.path() / "held" / "endless.bin";
    const int fd = open(asset.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // ftruncate sets the length without writing, so the file takes almost no space on the disk,
    // and its missing parts read as zeros. The shift is done in off_t because an int is too narrow
    // for 1 << 40.
    const bool made = fd >= 0 && ftruncate(fd, off_t{1} << 40) == 0;
    // Closed before the throw below, so the descriptor is not leaked when the file could not be
    // made.
    if (fd >= 0) close(fd);
    if (!made) throw std::runtime_error("cannot make a sparse file of a tebibyte");
    std::string batch;
    for (int i = 1; i <= sets; ++i) {
      batch += i == held ? std::string("held/m.json\theld/l.jsonl\theld/endless.bin\n")
                         : add_set(directory, "s" + std::to_string(i), talvane::testing::sample_set()) + "\n";
    }
    directory.write("batch.tsv", batch);
  }
  /// Waits until the process `pid` has the held asset open: only then is the
  /// set in hand. A loaded machine may start the worker that takes it well
  /// after an earlier set's result is out.
  [[nodiscard]] bool wait_until_in_hand(int pid) const {
    // On Linux each entry in this directory is a symbolic link to a file that the process has
    // open.
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    // Those links show the resolved path. If the temporary directory were itself reached through a
    // link, the plain path would never compare equal.
    const std::filesystem::path held = std::filesystem::canonical(asset);
    // Looks every 20 ms, up to 1500 times, which makes about 30 seconds before it gives up.
    for (int waited = 0; waited < 30000; waited += 20) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        std::error_code unreadable;
        // A descriptor may be closed between the listing and this call. That yields an error code
        // and an empty path, which simply does not match.
        if (std::filesystem::read_symlink(entry.path(), unreadable) == held) return true;
      }
      usleep(20 * 1000);
    }
    return false;
  }
  /// Lets the held set finish: its asset is cut short while it is read, so
  /// its digest is not the declared one and the set fails.
  void release() const { (void)truncate(asset.c_str(), 0); }
};

TEST(Interrupt, CtrlCWhileASetIsInHandFinishesItAndKeepsTheOutputAWholePrefix) {
  // Forty sets with the second one held: one worker is kept busy while the other is free to go on
  // with later sets.
  HeldBatch held(40, 2);
  talvane::testing::ChildProcess process = talvane::testing::start_talvane(
      {"inspect", "--batch", "batch.tsv", "--json", "--jobs", "2"}, talvane::testing::in_directory(held.directory.path()));
  // The first result is out; the second set is held, so the batch cannot end by itself.
  std::string out = process.read_output_line();
  // Without this wait the signal could arrive before a worker had taken the second set, and the
  // batch would then stop with one result.
  ASSERT_TRUE(held.wait_until_in_hand(process.pid()));
  process.interrupt();
  // Gives the program a moment to act on the signal while the set is still held. Released at once,
  // the set might finish first and let the batch run on.
  process.collect(200);
  held.release();
  const RunResult run = process.finish();
  out += run.out;
  const std::vector<std::string> lines = talvane::testing::lines_of(out);
  // The first set was already out and the second was in hand, so both must have a result.
  ASSERT_GE(lines.size(), 2U) << out;
  std::vector<Expected> expected{{1, "verified"}, {2, "failed"}};
  // How many later sets the free worker finished depends on timing, so the expectation is built
  // from the number of lines received. What is fixed is that they run from 1 upwards without a
  // gap.
  for (std::uint64_t i = 3; i <= lines.size(); ++i) expected.push_back({i, "verified"});
  expect_results(out, expected);
  EXPECT_EQ(run.status, 130) << "Ctrl-C must stop the batch after the sets in hand";
  // All forty results would mean that the interrupt had stopped nothing.
  EXPECT_LT(lines.size(), 40U);
  // Only the held set fails, so with five lines the summary must say 4 verified and 1 failed.
  EXPECT_TRUE(std::regex_match(run.err, std::regex("talvane inspect: interrupted after " +
                                                   summary(lines.size() - 1, 1, 0))))
      << run.err;
}

TEST(Terminal, ProgressMovesWhileASetIsInHandAndCtrlCIsAcknowledged) {
  // The first set is held and there is a single job, so no set can finish and the progress count
  // has to stay at 0 of 3.
  HeldBatch held(3, 1);
  talvane::testing::ChildOptions terminal = talvane::testing::in_directory(held.directory.path());
  terminal.stderr_to = talvane::testing::Stream::Terminal;
  talvane::testing::ChildProcess process =
      talvane::testing::start_talvane({"inspect", "--batch", "batch.tsv", "--json", "--jobs", "1"}, terminal);
  ASSERT_TRUE(held.wait_until_in_hand(process.pid()));
  // No result can be written while the first set is held, yet the line is drawn and redrawn.
  const auto drawn = [&process] {
    std::size_t count = 0;
    // A draw starts with a carriage return and the sequence that erases to the end of the line, so
    // counting these counts the redraws. The ++at moves past the match just found; without it the
    // loop would find the same one for ever.
    for (std::size_t at = 0; (at = process.err().find("\r\x1b[K0/3 sets, ", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  // Waits for a second draw for at most five seconds, in steps of 50 ms, since one draw alone
  // would not show that the line moves.
  for (int waited = 0; waited < 5000 && drawn() < 2; waited += 50) process.collect(50);
  EXPECT_GE(drawn(), 2U) << process.err();
  process.interrupt();
  const std::string note = "talvane inspect: stopping after the sets in hand\n";
  // The note has to come while the set is still held, because it tells the user that the signal
  // was taken although the program has not ended yet.
  for (int waited = 0; waited < 5000 && process.err().find(note) == std::string::npos; waited += 50) process.collect(50);
  // The note must follow the erase sequence directly, or it would be stuck to the end of the
  // progress line.
  EXPECT_NE(process.err().find("\r\x1b[K" + note), std::string::npos) << process.err();
  held.release();
  const RunResult run = process.finish();
  // The held set is finished and reported, while the two sound sets behind it were never begun.
  expect_results(run.out, {{1, "failed"}});
  EXPECT_EQ(run.status, 130);
}

TEST(Terminal, ProgressOnlyWhenStandardErrorIsATerminal) {
  FixtureDirectory directory;
  std::string batch;
  for (int i = 0; i < 3; ++i)
    batch += add_set(directory, "s" + std::to_string(i), talvane::testing::sample_set()) + "\n";
  directory.write("batch.tsv", batch);
  talvane::testing::ChildOptions terminal = talvane::testing::in_directory(directory.path());
  terminal.stderr_to = talvane::testing::Stream::Terminal;
  const RunResult shown = talvane::testing::run_talvane({"inspect", "--batch", "batch.tsv", "--json"}, terminal);
  // The line is drawn with the known total and cleared before the summary.
  EXPECT_NE(shown.err.find("/3 sets, "), std::string::npos) << shown.err;
  // The erase sequence stands right before the summary, so nothing of the progress line is left in
  // front of it.
  EXPECT_NE(shown.err.find("\r\x1b[Ktalvane inspect: 3 sets in "), std::string::npos) << shown.err;

  const RunResult piped = talvane::testing::run_talvane({"inspect", "--batch", "batch.tsv", "--json"},
                                                        talvane::testing::in_directory(directory.path()));
  // The expression has to match the whole of standard error, so a single drawn progress line would
  // fail it.
  EXPECT_TRUE(std::regex_match(piped.err, std::regex("talvane inspect: " + summary(3, 0, 0)))) << piped.err;
  // The results themselves must not depend on where standard error goes.
  EXPECT_EQ(shown.out, piped.out);
}

}  // namespace
