// The objects folder: files arrive, are kept under their SHA-256 once, and
// whatever no set names is swept away; nothing half-written stays behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
