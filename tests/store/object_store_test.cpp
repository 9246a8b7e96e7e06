// The objects folder: files arrive, are kept under their SHA-256 once, and
// whatever no set names is swept away; nothing half-written stays behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/durable_file.hpp"
#include "store/object_store.hpp"
#include "support/fixture_directory.hpp"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc", of "abd".
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kAbd = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

[[nodiscard]] std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// An arrival of `bytes`, written in two pieces and finished.
[[nodiscard]] store::ArrivedObject arrive(const store::ObjectStore& objects, std::string_view bytes) {
  auto file = objects.begin();
  EXPECT_TRUE(file.ok());
  EXPECT_EQ(file->write(bytes.substr(0, 1)), std::nullopt);
  EXPECT_EQ(file->write(bytes.substr(1)), std::nullopt);
  EXPECT_EQ(file->bytes(), bytes.size());
  auto arrived = file->finish();
  EXPECT_TRUE(arrived.ok());
  return *arrived;
}

TEST(ObjectStore, AFileIsKeptUnderItsDigestAndTheSameBytesTwiceAreKeptOnce) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok()) << objects.error();
  const fs::path incoming = fs::path(objects->folder()) / "incoming";

  const store::ArrivedObject first = arrive(*objects, "abc");
  EXPECT_EQ(first.sha256, kAbc);
  EXPECT_EQ(first.bytes, 3U);
  EXPECT_EQ(testing::read_file(first.temporary_path), "abc") << "kept under its temporary name until keep";
  ASSERT_EQ(objects->keep(first), std::nullopt);
  const std::string kept = objects->path_of(kAbc);
  EXPECT_EQ(kept, objects->folder() + "/ba/" + kAbc);
  EXPECT_EQ(testing::read_file(kept), "abc");

  const store::ArrivedObject second = arrive(*objects, "abc");
  ASSERT_EQ(objects->keep(second), std::nullopt);
  EXPECT_EQ(names_in(fs::path(objects->folder()) / "ba"), std::vector<std::string>{kAbc});
  EXPECT_TRUE(names_in(incoming).empty()) << "the second arrival is removed";
  EXPECT_EQ(testing::read_file(kept), "abc");

  // An arrival dropped before it ends, and one discarded after, leave nothing.
  { ASSERT_EQ(objects->begin()->write("partial"), std::nullopt); }
  objects->discard(arrive(*objects, "abd"));
  EXPECT_TRUE(names_in(incoming).empty());
  EXPECT_FALSE(fs::exists(objects->path_of(kAbd)));

  struct stat status {};
  ASSERT_EQ(::stat(kept.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0007, 0U) << "objects are not for every user";
  EXPECT_TRUE(objects->writable());
}

std::atomic<int> file_system_syncs{0};
std::atomic<int> data_syncs{0};
int counted_file_system_sync(int fd) noexcept {
  ++file_system_syncs;
  return ::syncfs(fd);
}
int full_disk_sync(int) noexcept {
  ++file_system_syncs;
  errno = ENOSPC;
  return -1;
}
int counted_data_sync(int fd) noexcept {
  ++data_syncs;
  return ::fdatasync(fd);
}

TEST(ObjectStore, KeptFilesAreMadeDurableByOneSharedSyncAndAFailedOneStays) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  struct Restore {
    ~Restore() {
      (void)detail::replace_file_system_sync(nullptr);
      (void)detail::replace_data_sync(nullptr);
    }
  } restore;
  file_system_syncs = 0;
  data_syncs = 0;
  (void)detail::replace_file_system_sync(counted_file_system_sync);
  (void)detail::replace_data_sync(counted_data_sync);

  // A set's files: written and named without a sync of their own, then one
  // sync of the file system for all of them.
  for (const char* bytes : {"abc", "abd", "abc"}) ASSERT_EQ(objects->keep(arrive(*objects, bytes)), std::nullopt);
  EXPECT_EQ(file_system_syncs, 0);
  EXPECT_EQ(objects->make_durable(), std::nullopt);
  EXPECT_EQ(file_system_syncs, 1);
  EXPECT_EQ(data_syncs, 0) << "no file is synced on its own";

  // A sync that fails (the disk filled while the writes went out) fails the
  // wait and every one after it: what it lost cannot be told.
  (void)detail::replace_file_system_sync(full_disk_sync);
  ASSERT_EQ(objects->keep(arrive(*objects, "abe")), std::nullopt);
  const std::optional<IoFailure> failed = objects->make_durable();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind(), IoKind::StorageFull);
  (void)detail::replace_file_system_sync(counted_file_system_sync);
  EXPECT_TRUE(objects->make_durable().has_value());
  EXPECT_EQ(file_system_syncs, 2) << "no sync after the failed one";
  EXPECT_FALSE(objects->writable()) << "/healthz reports the store unusable";
}

TEST(ObjectStore, OnlyADigestNamesAnObject) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  for (const std::string& name : std::vector<std::string>{std::string(), std::string("../../talvane.db"), kAbc.substr(1), kAbc + "0",
                                 std::string(64, 'A'), "../" + kAbc.substr(3)}) {
    EXPECT_EQ(objects->path_of(name), "") << name;
  }
  store::ArrivedObject forged = arrive(*objects, "abc");
  forged.sha256 = "../../escaped";
  EXPECT_NE(objects->keep(forged), std::nullopt);
  objects->discard(forged);
}

TEST(ObjectStore, SweepRemovesArrivalsAndUnnamedObjectsAndNothingElse) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  const fs::path folder = objects->folder();
  ASSERT_EQ(objects->keep(arrive(*objects, "abc")), std::nullopt);
  ASSERT_EQ(objects->keep(arrive(*objects, "abd")), std::nullopt);
  // What a crash leaves: a finished arrival never kept, one half written, and
  // a link to a named object (removed as a link; its target stays).
  (void)arrive(*objects, "left over");
  auto half = objects->begin();
  ASSERT_EQ(half->write("half"), std::nullopt);
  fs::create_symlink(objects->path_of(kAbc), folder / "incoming" / "link");
  // Not the service's: kept.
  const fs::path note = folder / "ba" / "README";
  std::ofstream(note) << "an operator's note\n";
  fs::create_directory(folder / "incoming" / "a-folder");

  EXPECT_EQ(objects->sweep({kAbc}), 4U);  // two arrivals, the link, the unnamed object
  EXPECT_EQ(names_in(folder / "incoming"), std::vector<std::string>{"a-folder"});
  EXPECT_EQ(testing::read_file(objects->path_of(kAbc)), "abc");
  EXPECT_FALSE(fs::exists(objects->path_of(kAbd)));
  EXPECT_TRUE(fs::exists(note));
  EXPECT_EQ(objects->sweep({kAbc}), 0U) << "a second sweep finds nothing";

  // Opened again, the folder is as it was.
  const auto reopened = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(testing::read_file(reopened->path_of(kAbc)), "abc");
}

TEST(ObjectStore, AFullDiskIsStorageFullAndLeavesNoFile) {
  testing::FixtureDirectory dir;
  const std::string data = dir.make_directory("data").string();
  // A tiny file system of its own; only where this process may mount one.
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{data};
  {
    const auto objects = store::ObjectStore::open(data);
    ASSERT_TRUE(objects.ok()) << objects.error();
    auto file = objects->begin();
    ASSERT_TRUE(file.ok());
    const std::string block(16 * 1024, 'x');
    std::optional<IoFailure> failed;
    for (int i = 0; i < 16 && !failed; ++i) failed = file->write(block);
    ASSERT_TRUE(failed.has_value()) << "64 KiB cannot hold 256 KiB";
    EXPECT_EQ(failed->kind(), IoKind::StorageFull);
  }
  EXPECT_TRUE(names_in(fs::path(data) / "objects" / "incoming").empty());
}

}  // namespace
}  // namespace talvane
