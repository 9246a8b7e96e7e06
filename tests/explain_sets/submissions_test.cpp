// `talvane inspect` on evidence nobody vouches for: files in a batch that are
// no regular files, files over --max-file-bytes, and member names given twice
// (told always, failed with --strict).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "support/run_talvane.hpp"
#include "support/run_verifier.hpp"

namespace talvane {
namespace {

using testing::at;
using testing::FixtureDirectory;
using testing::RunResult;
using testing::text_at;

// Long enough for any of these runs on a loaded machine; a read that blocks
// on a FIFO ends here instead of stalling the suite.
constexpr unsigned kHangSeconds = 60;

// Runs `talvane inspect` with the fixture directory as its working directory, so tests name their
// files relatively and error messages show those short names. The arguments are taken by value
// because the subcommand is inserted in front of them.
[[nodiscard]] RunResult inspect_in(const FixtureDirectory& directory, std::vector<std::string> arguments,
                                   std::string_view input = {}) {
  testing::ChildOptions options = testing::in_directory(directory.path());
  options.time_limit_seconds = kHangSeconds;
  arguments.insert(arguments.begin(), "inspect");
  return testing::run_talvane(arguments, options, input);
}

// What one output line must say about its set. An empty message means that only the verdict is
// compared.
struct ExpectedSet {
  std::string verdict;
  std::string message;  // the error message of an unreadable set
};

// Compares a JSON run line by line: the n-th output line must belong to the n-th expected set. A
// failed ASSERT returns from this helper only, so the calling test goes on with its remaining
// checks.
void expect_sets(const RunResult& run, const std::vector<ExpectedSet>& expected) {
  EXPECT_EQ(run.signal, 0) << "the run was stopped: it hung";
  const std::vector<std::string> lines = testing::lines_of(run.out);
  // Has to stop here on a mismatch, since the loop indexes `expected` by output line.
  ASSERT_EQ(lines.size(), expected.size()) << run.out << run.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("set " + std::to_string(i + 1));
    // The newline is put back so that read_json_line gets a full line, as it does when a test
    // hands it the whole output of a one-set run.
    const auto document = testing::read_json_line(lines[i] + '\n');
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), expected[i].verdict);
    if (!expected[i].message.empty()) {
      EXPECT_EQ(text_at(document->root(), {"error", "message"}), expected[i].message);
    }
  }
}

// The path appears as the command or batch gave it: stage "Failed to read asset" and path
// "link-to-fifo" give `Failed to read asset: Error { kind: InvalidInput, message: "link-to-fifo is
// not a regular file" }`.
[[nodiscard]] std::string not_regular(std::string_view stage, const std::string& path) {
  return std::string(stage) + R"(: Error { kind: InvalidInput, message: ")" + path + R"( is not a regular file" })";
}

// Puts a good set before and after five unreadable ones, so the test also shows that a bad set
// neither ends the batch nor spoils its neighbours.
TEST(Submissions, FilesInABatchThatAreNoRegularFilesMakeTheirSetUnreadableAtOnce) {
  FixtureDirectory directory;
  testing::write_set(directory, testing::sample_set(), "good");
  ASSERT_EQ(mkfifo(directory.path_of("fifo").c_str(), 0600), 0);
  // The relative target resolves against the link's own directory. The expected message names the
  // link, not the FIFO behind it.
  std::filesystem::create_symlink("fifo", directory.path() / "link-to-fifo");
  directory.make_directory("folder");
  // A socket's name cannot be opened at all: the system's own failure says so.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = directory.path_of("socket");
  // sun_path is a small fixed array. Strictly less leaves room for the terminating zero, which
  // comes from the `{}` above because std::string::copy adds none.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // Binding alone creates the socket's name in the directory; no listen or accept is needed, as
  // the run only tries to open it as a file.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Each batch line names manifest, log and asset in that order, separated by tabs.
  const std::string good = "good/m.json\tgood/l.jsonl\tgood/a.bin\n";
  const std::string batch = good +                                         //
                            "fifo\tgood/l.jsonl\tgood/a.bin\n" +           // nobody ever writes to it
                            "good/m.json\t/dev/zero\tgood/a.bin\n" +       // never ends
                            "good/m.json\tgood/l.jsonl\tlink-to-fifo\n" +  //
                            "folder\tgood/l.jsonl\tgood/a.bin\n" +         //
                            "good/m.json\tsocket\tgood/a.bin\n" + good;
  directory.write("batch.tsv", batch);
  // One entry per batch line, in the same order. The column holding the odd file decides the
  // stage: `/dev/zero` stands second, so reading the action log is what fails.
  const std::vector<ExpectedSet> expected = {
      {"verified", ""},
      {"unreadable", not_regular("Failed to read manifest", "fifo")},
      {"unreadable", not_regular("Failed to read action log", "/dev/zero")},
      {"unreadable", not_regular("Failed to read asset", "link-to-fifo")},
      {"unreadable", not_regular("Failed to read manifest", "folder")},
      {"unreadable",
       R"(Failed to read action log: Os { code: 6, kind: Uncategorized, message: "No such device or address" })"},
      {"verified", ""},
  };
  // With three jobs the sets may finish out of order, yet the lines must still come in batch
  // order, exactly as with one.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const RunResult run = inspect_in(directory, {"--batch", "batch.tsv", "--json", "--jobs", jobs});
    expect_sets(run, expected);
    // The two verified sets do not rescue the status: it covers the whole batch.
    EXPECT_EQ(run.status, 1);
  }
  ::close(listening);
}

TEST(Submissions, ASingleSetStillReadsAPipe) {
  // Only a batch holds its files to being regular: one set named on the
  // command line is read as talvane-verify reads it.
  FixtureDirectory directory;
  const tools::EvidenceSet set = testing::sample_set();
  testing::write_set(directory, set);
  // The regular log must go first, because mkfifo fails on a name that exists.
  std::filesystem::remove(directory.path() / testing::kLogFile);
  const std::string log = directory.path_of(std::string(testing::kLogFile));
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so this needs its own thread; done
  // before the run on the main thread, it would wait forever.
  std::thread writer([&log, &set] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, set.log.data(), set.log.size());
    ::close(fd);
  });
  const RunResult run = testing::inspect_set(directory, true);
  // Joined before `log` and `set`, which the thread holds by reference, go out of scope.
  writer.join();
  expect_sets(run, {{"verified", ""}});
  EXPECT_EQ(run.status, 0);
}

TEST(Submissions, AFileOverMaxFileBytesMakesItsSetUnreadableNamingTheLimit) {
  FixtureDirectory directory;
  tools::EvidenceSet set = testing::sample_set();
  set.log += std::string(200, '\n');  // blank lines: the log becomes the largest file, and still verifies
  testing::write_set(directory, set);
  directory.write("batch.tsv", "m.json\tl.jsonl\ta.bin\n");
  // The cases below rest on the order asset < manifest < log. A limit just under the manifest's
  // size is also exceeded by the log, but the manifest is read first and is the one named.
  ASSERT_LT(set.asset.size(), set.manifest.size());
  ASSERT_LT(set.manifest.size(), set.log.size());
  const auto too_large = [](std::string_view stage, std::string_view file, std::size_t limit) {
    return std::string(stage) + R"(: Error { kind: FileTooLarge, message: ")" + std::string(file) +
           " is larger than the limit of " + std::to_string(limit) + R"( bytes" })";
  };
  struct Case {
    const char* description;
    std::size_t limit;
    ExpectedSet expected;
  };
  // Limits sit one byte below a file's size or exactly on it, which pins the bound as inclusive: a
  // file of exactly the limit is still read.
  const Case cases[] = {
      {"the manifest over the limit", set.manifest.size() - 1,
       {"unreadable", too_large("Failed to read manifest", "m.json", set.manifest.size() - 1)}},
      {"only the log over the limit", set.log.size() - 1,
       {"unreadable", too_large("Failed to read action log", "l.jsonl", set.log.size() - 1)}},
      {"every file within the limit", set.log.size(), {"verified", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string limit = std::to_string(c.limit);
    const RunResult one = inspect_in(directory, {"--manifest", "m.json", "--log", "l.jsonl", "--asset", "a.bin",
                                                 "--json", "--max-file-bytes", limit});
    expect_sets(one, {c.expected});
    // The batch holds this same set alone, so both ways of naming it must give the same single
    // line.
    const RunResult batch = inspect_in(directory, {"--batch", "batch.tsv", "--json", "--max-file-bytes", limit});
    expect_sets(batch, {c.expected});
  }
  // The asset alone over the limit: the files are read in their loading order.
  directory.write("big.bin", std::string(set.log.size() + 1, 'x'));
  // big.bin is one byte longer than the log, whose size is the limit here, so manifest and log
  // pass and only the asset fails.
  const RunResult asset = inspect_in(directory, {"--manifest", "m.json", "--log", "l.jsonl", "--asset", "big.bin",
                                                 "--json", "--max-file-bytes", std::to_string(set.log.size())});
  expect_sets(asset, {{"unreadable", too_large("Failed to read asset", "big.bin", set.log.size())}});
}

TEST(Submissions, NamesGivenTwiceAreToldAndFailTheSetOnlyWithStrict) {
  FixtureDirectory directory;
  tools::EvidenceSet set = testing::sample_set();
  // A reader that keeps the first of two names reads an AI tool in the creation path.
  const std::string flag = "\"ai_in_creation_path\": false";
  ASSERT_NE(set.manifest.find(flag), std::string::npos);
  // The manifest now reads `"ai_in_creation_path": true, "ai_in_creation_path": false`. The
  // original value stays last, so a reader that keeps the last still verifies the set.
  set.manifest.replace(set.manifest.find(flag), flag.size(), "\"ai_in_creation_path\": true, " + flag);
  testing::write_set(directory, set);
  testing::write_set(directory, testing::sample_set(), "plain");
  const std::vector<std::string> named = {"--manifest", "m.json", "--log", "l.jsonl", "--asset", "a.bin"};
  const auto with = [&named](std::vector<std::string> extra) {
    std::vector<std::string> arguments = named;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };

  const RunResult told = inspect_in(directory, with({"--json"}));
  EXPECT_EQ(told.status, 0);
  const auto document = testing::read_json_line(told.out);
  ASSERT_TRUE(document);
  EXPECT_EQ(text_at(document->root(), {"verdict"}), "verified");
  const JsonValue* paths = at(document->root(), {"duplicate_names", "manifest"});
  ASSERT_TRUE(paths != nullptr && paths->is_array());
  // One path for the repeated name, not one per occurrence.
  ASSERT_EQ(paths->elements().size(), 1U);
  EXPECT_EQ(paths->elements()[0].as_string(), "tool.ai_in_creation_path");
  // Unlike the manifest's list of paths, the log's side is a number, and it is given even when it
  // is zero.
  const JsonValue* count = at(document->root(), {"duplicate_names", "log_lines"});
  ASSERT_TRUE(count != nullptr && count->is_number());
  EXPECT_EQ(count->as_unsigned(), 0U);

  const RunResult strict = inspect_in(directory, with({"--json", "--strict"}));
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(text_at(testing::read_json_line(strict.out)->root(), {"verdict"}), "failed");

  const RunResult text = inspect_in(directory, with({"--strict"}));
  // Compared whole, spacing included, so any rewording of the text output has to be made here too.
  EXPECT_EQ(text.out,
            "FAILED      m.json  l.jsonl  a.bin\n"
            "  duplicate_names: the manifest gives tool.ai_in_creation_path twice; the last of each was verified, a "
            "reader that keeps the first reads other evidence (--strict: the set fails)\n");

  // Evidence that gives every name once has no such member, strict or not.
  const RunResult plain = inspect_in(
      directory, {"--manifest", "plain/m.json", "--log", "plain/l.jsonl", "--asset", "plain/a.bin", "--json", "--strict"});
  EXPECT_EQ(plain.status, 0);
  // The member must be absent, not merely empty.
  EXPECT_EQ(at(testing::read_json_line(plain.out)->root(), {"duplicate_names"}), nullptr);

  // talvane-verify keeps the last of each name and its report as it was.
  const RunResult verified =
      testing::run_verifier({"--manifest", "m.json", "--log", "l.jsonl", "--asset", "a.bin"}, directory.path());
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out.find("duplicate"), std::string::npos);
}

}  // namespace
}  // namespace talvane
