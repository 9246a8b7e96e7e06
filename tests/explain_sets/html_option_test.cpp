// talvane inspect --html: the page comes beside the usual output, which stays
// byte for byte what it is without it, with the same exit status; a page that
// cannot be written is status 2. What the page shows is tested in Chromium (tests/page).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "support/run_talvane.hpp"

namespace {

using talvane::testing::FixtureDirectory;
using talvane::testing::read_file;
using talvane::testing::RunResult;

// Takes the first list by value, so a caller's `arguments` stays as it was and can serve for a run
// with the page and one without.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Each of the three outcomes runs as text and as JSON, first without the page and then with it in
// the same directory, so the two runs read the same files and must agree.
TEST(HtmlOption, OutputAndStatusAreThoseWithoutAPage) {
  talvane::tools::EvidenceSet tampered = talvane::testing::sample_set();
  // Entry 1 is e2; its wrong link breaks the chain, which gives the verdict FAILED and status 1.
  talvane::testing::store_wrong_link(tampered, 1);
  const struct {
    const char* description;
    talvane::tools::EvidenceSet set;
    bool manifest_missing = false;
    int status = 0;
    const char* verdict;
  } cases[] = {
      {"verified", talvane::testing::sample_set(), false, 0, "VERIFIED"},
      {"failed", tampered, false, 1, "FAILED"},
      {"unreadable", talvane::testing::sample_set(), true, 1, "UNREADABLE"},
  };
  for (const auto& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.description << (json ? " --json" : ""));
      FixtureDirectory directory;
      talvane::testing::write_set(directory, c.set);
      // The set itself is valid here; taking the manifest away after writing is what makes it
      // unreadable.
      if (c.manifest_missing) std::filesystem::remove(directory.path() / talvane::testing::kManifestFile);
      std::vector<std::string> arguments = with({"inspect"}, talvane::testing::set_arguments());
      if (json) arguments.emplace_back("--json");
      const auto in_directory = talvane::testing::in_directory(directory.path());
      const RunResult plain = talvane::testing::run_talvane(arguments, in_directory);
      // Over an existing file, which is replaced.
      directory.write("page.html", "old");
      const RunResult paged = talvane::testing::run_talvane(with(arguments, {"--html", "page.html"}), in_directory);
      // Both runs are held to the table's status, since comparing them only with each other would
      // pass if both were wrong in the same way.
      EXPECT_EQ(paged.status, c.status);
      EXPECT_EQ(plain.status, c.status);
      EXPECT_EQ(paged.out, plain.out);
      EXPECT_EQ(paged.err, plain.err);
      const std::string page = read_file(directory.path() / "page.html");
      EXPECT_NE(page.find(c.verdict), std::string::npos);
      EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
      // Nothing is left beside the page.
      std::size_t files = 0;
      // Counts the three set files plus the page, or one fewer when the manifest was removed; a
      // temporary file left behind would make it one more.
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory.path())) ++files;
      EXPECT_EQ(files, c.manifest_missing ? 3u : 4u);
    }
  }
}

// The set is valid, so status 2 can come only from the page. The two cases fail at different
// steps: no temporary file can be made in a missing directory, while for an existing folder the
// message comes from writing the page itself.
TEST(HtmlOption, APageThatCannotBeWrittenIsStatusTwoAndSaysWhy) {
  FixtureDirectory directory;
  talvane::testing::write_set(directory, talvane::testing::sample_set());
  directory.make_directory("folder");
  const auto in_directory = talvane::testing::in_directory(directory.path());
  const struct {
    const char* page;
    const char* reason;
  } cases[] = {
      {"missing/page.html", "talvane inspect: cannot create a temporary file beside 'missing/page.html': No such file or directory"},
      {"folder", "talvane inspect: cannot write the page 'folder': Is a directory"},
  };
  const RunResult plain =
      talvane::testing::run_talvane(with({"inspect"}, talvane::testing::set_arguments()), in_directory);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const RunResult run = talvane::testing::run_talvane(
        with(with({"inspect"}, talvane::testing::set_arguments()), {"--html", c.page}), in_directory);
    EXPECT_EQ(run.status, 2);
    // The verdict is still printed in full when the page fails.
    EXPECT_EQ(run.out, plain.out);
    // rfind with position 0 tests for a prefix, so text after the reason is allowed.
    EXPECT_EQ(run.err.rfind(c.reason, 0), 0u) << run.err;
  }
  EXPECT_TRUE(std::filesystem::is_directory(directory.path() / "folder"));
}

TEST(HtmlOption, OneSetOnly) {
  FixtureDirectory directory;
  // The batch file exists, so the refusal cannot be put down to a missing one; stderr has to name
  // --html.
  directory.write("batch.tsv", "");
  const RunResult run = talvane::testing::run_talvane({"inspect", "--batch", "batch.tsv", "--html", "page.html"},
                                                      talvane::testing::in_directory(directory.path()));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--html"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "page.html"));
}

// A page named like a file the run reads would replace it: the asset just
// verified, the log, the trust list. Each is refused before anything is read
// or written, with a usage error naming both, and the file is left as it was.
TEST(HtmlOption, APageThatIsAFileTheRunReadsIsRefused) {
  // One directory serves all the cases, as a refused run leaves its files alone. The pages are
  // relative names, resolved in the directory the program runs in.
  FixtureDirectory directory;
  talvane::testing::write_set(directory, talvane::testing::sample_set());
  directory.write("allowed_signers", "author@example.org ssh-ed25519 AAAA\n");
  directory.write("m.json.sig", "signature\n");
  directory.write("elsewhere.sig", "signature\n");
  directory.make_directory("sub");
  // A symbolic link's target is read relative to the folder holding the link, hence ../a.bin from
  // inside sub.
  std::filesystem::create_symlink("../a.bin", directory.path() / "sub" / "link.bin");
  // A hard link has no target to follow and its name differs from l.jsonl, so only comparing the
  // files themselves can tell that they are one.
  std::filesystem::create_hard_link(directory.path() / "l.jsonl", directory.path() / "hard.jsonl");
  // With a trust list but no --signature, the signature read is the manifest's name plus .sig,
  // which the m.json.sig case relies on.
  const std::vector<std::string> signers = {"--allowed-signers", "allowed_signers"};
  const struct {
    const char* page;
    std::vector<std::string> more;
    const char* role;
    const char* file;  // the file that must stay as it was
  } cases[] = {
      {"a.bin", {}, "the asset 'a.bin'", "a.bin"},
      {"./sub/../a.bin", {}, "the asset 'a.bin'", "a.bin"},
      {"sub/link.bin", {}, "the asset 'a.bin'", "a.bin"},
      {"l.jsonl", {}, "the log 'l.jsonl'", "l.jsonl"},
      {"hard.jsonl", {}, "the log 'l.jsonl'", "l.jsonl"},
      {"m.json", {}, "the manifest 'm.json'", "m.json"},
      {"allowed_signers", signers, "the allowed signers file 'allowed_signers'", "allowed_signers"},
      {"m.json.sig", signers, "the signature 'm.json.sig'", "m.json.sig"},
      {"elsewhere.sig", {"--allowed-signers", "allowed_signers", "--signature", "elsewhere.sig"},
       "the signature 'elsewhere.sig'", "elsewhere.sig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string before = read_file(directory.path() / c.file);
    std::vector<std::string> arguments = with(with({"inspect"}, talvane::testing::set_arguments()), c.more);
    const RunResult run = talvane::testing::run_talvane(with(arguments, {"--html", c.page}),
                                                        talvane::testing::in_directory(directory.path()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The message gives the page as typed and the input under the name its own option gave: page
    // sub/link.bin is reported as the asset 'a.bin'.
    EXPECT_EQ(run.err, "talvane inspect: --html '" + std::string(c.page) + "' is " + c.role +
                           " this run reads; writing the page would replace it\n");
    EXPECT_EQ(read_file(directory.path() / c.file), before);
  }
  // A signature that is not there yet is still the one the run would read next time.
  std::filesystem::remove(directory.path() / "m.json.sig");
  const RunResult absent = talvane::testing::run_talvane(
      with(with(with({"inspect"}, talvane::testing::set_arguments()), signers), {"--html", "m.json.sig"}),
      talvane::testing::in_directory(directory.path()));
  EXPECT_EQ(absent.status, 2);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "m.json.sig"));
  // Without --allowed-signers no signature is read, so that name is free.
  const RunResult unsigned_run = talvane::testing::run_talvane(
      with(with({"inspect"}, talvane::testing::set_arguments()), {"--html", "m.json.sig"}),
      talvane::testing::in_directory(directory.path()));
  // Status 0 also shows that the set still verifies after all the refused runs.
  EXPECT_EQ(unsigned_run.status, 0) << unsigned_run.err;
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "m.json.sig"));
}

TEST(HtmlOption, AnEmptyPageNameIsAUsageError) {
  FixtureDirectory directory;
  talvane::testing::write_set(directory, talvane::testing::sample_set());
  // The empty name is passed as an argument of its own, so --html does have a value and the
  // complaint must be that it is empty, not that it is missing.
  const RunResult run = talvane::testing::run_talvane(with(with({"inspect"}, talvane::testing::set_arguments()), {"--html", ""}),
                                                      talvane::testing::in_directory(directory.path()));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--html"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("empty"), std::string::npos) << run.err;
}

}  // namespace
