// The one durable replacement every writer uses: what the replaced file keeps
// (its permissions), the names it works with (any name the folder takes), and
// what a failure at each step leaves behind (the old file, and no temporary).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "io/durable_file.hpp"
#include "support/fixture_directory.hpp"

namespace talvane {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::set<std::string> names_in(const testing::FixtureDirectory& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
  return names;
}

// The process's umask, read by setting it and putting it back.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

TEST(DurableReplace, AReplacedFileKeepsItsPermissionsAndANewOneTakesTheDefault) {
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    SCOPED_TRACE(mode);
    testing::FixtureDirectory dir;
    const std::string path = dir.write("page.html", "old").string();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(detail::replace_file(path, "new"), std::nullopt);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), mode);
  }
  testing::FixtureDirectory dir;
  const std::string fresh = dir.path_of("fresh.html");
  ASSERT_EQ(detail::replace_file(fresh, "new"), std::nullopt);
  EXPECT_EQ(mode_of(fresh), 0666 & ~current_umask());
}

TEST(DurableReplace, AnyNameTheFolderTakesCanBeReplaced) {
  testing::FixtureDirectory dir;
  // NAME_MAX: the longest name a folder holds; a temporary name made from it would not fit.
  const std::string longest(255, 'p');
  for (const char* text : {"first", "second"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(detail::replace_file(dir.path_of(longest), text), std::nullopt);
    EXPECT_EQ(read_file(dir.path_of(longest)), text);
    EXPECT_EQ(names_in(dir), std::set<std::string>{longest});
  }
  // A bare name is replaced in the working directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::optional<detail::ReplaceFailure> bare = detail::replace_file("bare.txt", "here");
  std::filesystem::current_path(before);
  ASSERT_EQ(bare, std::nullopt);
  EXPECT_EQ(read_file(dir.path_of("bare.txt")), "here");
}

std::atomic<int> syncs_seen{0};
int failing_sync(int) noexcept {
  ++syncs_seen;
  errno = EIO;
  return -1;
}

TEST(DurableReplace, AFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
  testing::FixtureDirectory dir;
  const std::string path = dir.write("session", "old").string();

  // The sync goes through the seam tests replace, like every durable write.
  syncs_seen = 0;
  (void)detail::replace_data_sync(failing_sync);
  const std::optional<detail::ReplaceFailure> unsynced = detail::replace_file(path, "new");
  (void)detail::replace_data_sync(nullptr);
  ASSERT_NE(unsynced, std::nullopt);
  EXPECT_EQ(unsynced->step, detail::ReplaceStep::Sync);
  EXPECT_EQ(unsynced->failure.code(), EIO);
  EXPECT_EQ(syncs_seen, 1);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"session"});

  // Without replace, an existing name is never taken.
  {
    Result<detail::ReplacingFile, IoFailure> file = detail::ReplacingFile::create(path);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file->write("new"), std::nullopt);
    ASSERT_EQ(file->finish_writing(), std::nullopt);
    const std::optional<detail::ReplaceFailure> put = file->put_in_place(false);
    ASSERT_NE(put, std::nullopt);
    EXPECT_EQ(put->step, detail::ReplaceStep::PutInPlace);
    EXPECT_EQ(put->failure.kind(), IoKind::AlreadyExists);
  }
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"session"});

  // A folder at the name: the rename fails and the folder stays.
  dir.make_directory("folder");
  const std::optional<detail::ReplaceFailure> over_folder = detail::replace_file(dir.path_of("folder"), "new");
  ASSERT_NE(over_folder, std::nullopt);
  EXPECT_EQ(over_folder->step, detail::ReplaceStep::PutInPlace);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"folder", "session"}));

  // No folder to create the temporary file in.
  const std::optional<detail::ReplaceFailure> no_folder = detail::replace_file(dir.path_of("missing/x"), "new");
  ASSERT_NE(no_folder, std::nullopt);
  EXPECT_EQ(no_folder->step, detail::ReplaceStep::Create);
  EXPECT_EQ(no_folder->failure.kind(), IoKind::NotFound);
}

TEST(DurableReplace, AFileAnotherProgramWroteIsSyncedAndTakesTheKeptPermissions) {
  testing::FixtureDirectory dir;
  const std::string path = dir.write("m.json.sig", "old signature").string();
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string temporary = detail::ReplacingFile::temporary_name_beside(path);
  EXPECT_EQ(std::filesystem::path(temporary).parent_path(), dir.path());
  EXPECT_LT(std::filesystem::path(temporary).filename().string().size(), 32U);
  {
    std::ofstream(temporary) << "new signature";
  }
  ASSERT_EQ(::chmod(temporary.c_str(), 0644), 0);
  {
    Result<detail::ReplacingFile, IoFailure> adopted = detail::ReplacingFile::adopt(temporary, path);
    ASSERT_TRUE(adopted.ok());
    ASSERT_EQ(adopted->put_in_place(true), std::nullopt);
  }
  EXPECT_EQ(read_file(path), "new signature");
  EXPECT_EQ(mode_of(path), 0600U);
  EXPECT_EQ(names_in(dir), std::set<std::string>{"m.json.sig"});

  // Dropped before it takes its name, the adopted file is removed.
  { std::ofstream(temporary) << "unwanted"; }
  {
    Result<detail::ReplacingFile, IoFailure> adopted = detail::ReplacingFile::adopt(temporary, path);
    ASSERT_TRUE(adopted.ok());
  }
  EXPECT_EQ(names_in(dir), std::set<std::string>{"m.json.sig"});
  EXPECT_EQ(read_file(path), "new signature");
}

}  // namespace
}  // namespace talvane
