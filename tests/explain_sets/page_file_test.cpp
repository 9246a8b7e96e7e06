// Where inspect's page lands: a page replaced keeps its permissions (a private
// page stays private), and any name the folder takes is a name the page can have.
#include <sys/stat.h>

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

// The page name is resolved in the fixture's directory, where the child runs, so callers pass a
// bare file name.
RunResult inspect_with_page(const FixtureDirectory& directory, const std::string& page) {
  std::vector<std::string> arguments = {"inspect"};
  for (std::string& argument : talvane::testing::set_arguments()) arguments.push_back(std::move(argument));
  arguments.insert(arguments.end(), {"--html", page});
  return talvane::testing::run_talvane(arguments, talvane::testing::in_directory(directory.path()));
}

TEST(PageFile, AReplacedPageKeepsItsPermissions) {
  // Two modes, because a page written with one fixed mode could match at most one of them. The
  // trace prints them in decimal: 384 for 0600, 416 for 0640.
  for (const mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(mode);
    FixtureDirectory directory;
    talvane::testing::write_set(directory, talvane::testing::sample_set());
    const std::filesystem::path page = directory.write("page.html", "old");
    // Set explicitly, since the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(page.c_str(), mode), 0);
    const RunResult run = inspect_with_page(directory, "page.html");
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind from position 0 matches only at the start, so this also shows that "old" was replaced.
    EXPECT_EQ(read_file(page).rfind("<!DOCTYPE html>", 0), 0U);
    struct stat status {};
    ASSERT_EQ(::stat(page.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

TEST(PageFile, ThePageMayHaveTheLongestNameTheFolderTakes) {
  FixtureDirectory directory;
  talvane::testing::write_set(directory, talvane::testing::sample_set());
  const std::string name = std::string(250, 'p') + ".html";  // 255 bytes, the most a name may have
  // The order matters: the first pass creates the page that the second replaces. With 255 bytes
  // used, no name made by adding a suffix to the page's would fit.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replaced" : "new");
    const RunResult run = inspect_with_page(directory, name);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(directory.path() / name).rfind("<!DOCTYPE html>", 0), 0U);
  }
}

}  // namespace
