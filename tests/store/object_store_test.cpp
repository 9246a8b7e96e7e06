// The objects folder: files arrive, are kept under their SHA-256 once, and
// whatever no set names is swept away; nothing half-written stays behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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
  return std::move(*arrived);
}

// Keeps an arrival of `bytes` and lets it go at once, as an upload whose row
// never committed leaves its objects; the object's digest.
[[nodiscard]] std::string keep_abandoned(const store::ObjectStore& objects, std::string_view bytes) {
  store::ArrivedObject arrived = arrive(objects, bytes);
  EXPECT_EQ(objects.keep(arrived), std::nullopt);
  return arrived.sha256;
}

// A store in which no set names anything, counting how often it is asked.
struct NoSetNames {
  int asked = 0;
  std::vector<std::string> last_asked;
  [[nodiscard]] store::ObjectStore::NamedAmong answer() {
    return [this](const std::vector<std::string>& digests) -> Result<std::vector<std::string>, store::StoreError> {
      ++asked;
      last_asked = digests;
      return std::vector<std::string>{};
    };
  }
};

// A pipe between this test and a process it forks: one byte says "go on".
class Signal {
 public:
  Signal() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  void give() const {
    const char byte = 'g';
    (void)::write(ends_[1], &byte, 1);
  }
  /// Waits for the byte; false when every writer has gone without giving it.
  [[nodiscard]] bool wait() const {
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(ends_[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
  }
  /// Closes this process's writing end, so wait() sees the other writer go.
  void stop_giving() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// The exit status of the forked process `child`, or -1 when a signal ended it.
[[nodiscard]] int exit_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[nodiscard]] std::uint64_t swept(const store::ObjectStore& objects, const std::vector<std::string>& named) {
  NoSetNames store;
  auto removed = objects.sweep(named, store.answer());
  EXPECT_TRUE(removed.ok());
  return removed.ok() ? *removed : 0;
}

TEST(ObjectStore, AFileIsKeptUnderItsDigestAndTheSameBytesTwiceAreKeptOnce) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok()) << objects.error();
  const fs::path incoming = fs::path(objects->folder()) / "incoming";

  store::ArrivedObject first = arrive(*objects, "abc");
  EXPECT_EQ(first.sha256, kAbc);
  EXPECT_EQ(first.bytes, 3U);
  EXPECT_EQ(testing::read_file(first.temporary_path), "abc") << "kept under its temporary name until keep";
  ASSERT_EQ(objects->keep(first), std::nullopt);
  const std::string kept = objects->path_of(kAbc);
  EXPECT_EQ(kept, objects->folder() + "/ba/" + kAbc);
  EXPECT_EQ(testing::read_file(kept), "abc");

  store::ArrivedObject second = arrive(*objects, "abc");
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
  for (const char* bytes : {"abc", "abd", "abc"}) (void)keep_abandoned(*objects, bytes);
  EXPECT_EQ(file_system_syncs, 0);
  EXPECT_EQ(objects->make_durable(), std::nullopt);
  EXPECT_EQ(file_system_syncs, 1);
  EXPECT_EQ(data_syncs, 0) << "no file is synced on its own";

  // A sync that fails (the disk filled while the writes went out) fails the
  // wait and every one after it: what it lost cannot be told.
  (void)detail::replace_file_system_sync(full_disk_sync);
  (void)keep_abandoned(*objects, "abe");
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
  (void)keep_abandoned(*objects, "abc");
  (void)keep_abandoned(*objects, "abd");
  // What a crash leaves: a finished arrival never kept, one half written (as
  // a killed process leaves them: the files stay, their locks are gone), and
  // a link to a named object (removed as a link; its target stays).
  { std::ofstream(folder / "incoming" / ".arrival-left-over") << "left over"; }
  { std::ofstream(folder / "incoming" / ".arrival-half") << "half"; }
  fs::create_symlink(objects->path_of(kAbc), folder / "incoming" / "link");
  // Not the service's: kept.
  const fs::path note = folder / "ba" / "README";
  std::ofstream(note) << "an operator's note\n";
  fs::create_directory(folder / "incoming" / "a-folder");

  EXPECT_EQ(swept(*objects, {kAbc}), 4U);  // two arrivals, the link, the unnamed object
  EXPECT_EQ(names_in(folder / "incoming"), std::vector<std::string>{"a-folder"});
  EXPECT_EQ(testing::read_file(objects->path_of(kAbc)), "abc");
  EXPECT_FALSE(fs::exists(objects->path_of(kAbd)));
  EXPECT_TRUE(fs::exists(note));
  EXPECT_EQ(swept(*objects, {kAbc}), 0U) << "a second sweep finds nothing";

  // Opened again, the folder is as it was.
  const auto reopened = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(testing::read_file(reopened->path_of(kAbc)), "abc");
}

TEST(ObjectStore, SweepSparesEveryFileAnUploadInFlightHolds) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  const fs::path incoming = fs::path(objects->folder()) / "incoming";
  // Objects of uploads that were abandoned: no set names them, nobody holds them.
  (void)keep_abandoned(*objects, "abc");
  const std::string left_over = keep_abandoned(*objects, "left over");

  // Uploads in flight, at every step before their row commits. The sweep
  // opens the files anew: a lock keeps apart two opens of one file even in
  // one process, as it keeps apart two services.
  auto writing = objects->begin();
  ASSERT_TRUE(writing.ok());
  ASSERT_EQ(writing->write("still arriving"), std::nullopt);
  store::ArrivedObject ended = arrive(*objects, "ended, not yet kept");
  store::ArrivedObject kept = arrive(*objects, "kept, no row yet");
  ASSERT_EQ(objects->keep(kept), std::nullopt);
  // Bytes an abandoned object already has: the upload holds that object.
  store::ArrivedObject again = arrive(*objects, "abc");
  ASSERT_EQ(objects->keep(again), std::nullopt);
  EXPECT_EQ(names_in(incoming).size(), 2U);

  NoSetNames store;
  auto removed = objects->sweep({}, store.answer());
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1U) << "only the object nobody holds";
  EXPECT_FALSE(fs::exists(objects->path_of(left_over)));
  EXPECT_EQ(names_in(incoming).size(), 2U) << "both arrivals in flight stay";
  EXPECT_EQ(testing::read_file(objects->path_of(kept.sha256)), "kept, no row yet");
  EXPECT_EQ(testing::read_file(objects->path_of(kAbc)), "abc");
  EXPECT_EQ(store.last_asked, std::vector<std::string>{left_over})
      << "the store is asked only about what the sweep holds";

  // Each upload goes on to the end as if nothing happened.
  ASSERT_EQ(writing->write(", now ended"), std::nullopt);
  auto finished = writing->finish();
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(objects->keep(*finished), std::nullopt);
  ASSERT_EQ(objects->keep(ended), std::nullopt);
  EXPECT_EQ(testing::read_file(objects->path_of(finished->sha256)), "still arriving, now ended");
  EXPECT_EQ(objects->make_durable(), std::nullopt);

  // Once they are let go (their rows never committed), the next sweep takes them.
  writing = objects->begin();  // a new arrival held, the finished one moved out
  {
    store::ArrivedObject drop_finished = std::move(*finished);
    store::ArrivedObject drop_ended = std::move(ended);
    store::ArrivedObject drop_kept = std::move(kept);
    store::ArrivedObject drop_again = std::move(again);
  }
  EXPECT_EQ(swept(*objects, {}), 4U);
  EXPECT_EQ(names_in(incoming).size(), 1U) << "the new arrival stays";
}

TEST(ObjectStore, SweepAsksTheStoreAgainWhileItHoldsTheObjects) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  (void)keep_abandoned(*objects, "abc");
  (void)keep_abandoned(*objects, "abd");

  // A set naming "abd" committed (through another service) after the sweep
  // read every name: the store, asked again, says so, and the object stays.
  std::vector<std::vector<std::string>> asked;
  auto removed = objects->sweep({}, [&](const std::vector<std::string>& digests)
                                        -> Result<std::vector<std::string>, store::StoreError> {
    asked.push_back(digests);
    for (const std::string& digest : digests) {
      EXPECT_TRUE(fs::exists(objects->path_of(digest))) << "asked before anything is removed";
    }
    return std::vector<std::string>{kAbd};
  });
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1U);
  EXPECT_FALSE(fs::exists(objects->path_of(kAbc)));
  EXPECT_EQ(testing::read_file(objects->path_of(kAbd)), "abd");
  EXPECT_EQ(asked.size(), 2U) << "one question per object folder holding candidates";

  // A store that cannot be asked: the sweep stops, removing nothing it would have asked about.
  (void)keep_abandoned(*objects, "abc");
  auto failed = objects->sweep({}, [](const std::vector<std::string>&) -> Result<std::vector<std::string>, store::StoreError> {
    return store::StoreError{store::StoreError::Kind::Unavailable, "the database is not there"};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "the database is not there");
  EXPECT_TRUE(fs::exists(objects->path_of(kAbc)));
  EXPECT_TRUE(fs::exists(objects->path_of(kAbd)));
}

TEST(ObjectStore, AnUploadInAnotherProcessIsSparedUntilThatProcessIsKilled) {
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  const fs::path incoming = fs::path(objects->folder()) / "incoming";
  Signal began;
  Signal never;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another service's upload: one file arriving, one kept with no row yet,
    // held until the process is killed (no destructor runs then).
    auto writing = objects->begin();
    auto kept = objects->begin();
    if (!writing.ok() || !kept.ok() || writing->write("arriving") || kept->write("kept")) ::_exit(1);
    auto arrived = kept->finish();
    if (!arrived.ok() || objects->keep(*arrived)) ::_exit(1);
    began.give();
    (void)never.wait();
    ::_exit(0);
  }
  began.stop_giving();
  ASSERT_TRUE(began.wait()) << "the other process's upload began";
  EXPECT_EQ(swept(*objects, {}), 0U);
  EXPECT_EQ(names_in(incoming).size(), 1U);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  EXPECT_EQ(exit_status(child), -1);
  // Its locks went with it: what it left is swept.
  EXPECT_EQ(swept(*objects, {}), 2U);
  EXPECT_TRUE(names_in(incoming).empty());
}

// Whether someone waits for a lock on the file with inode `inode` (the kernel
// lists waiters in /proc/locks with "->").
[[nodiscard]] bool lock_awaited(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string mark = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

TEST(ObjectStore, KeepingBytesWhoseObjectASweepRemovesMeanwhileKeepsTheArrival) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a lock awaited";
  testing::FixtureDirectory dir;
  const auto objects = store::ObjectStore::open(dir.path_of("data"));
  ASSERT_TRUE(objects.ok());
  (void)keep_abandoned(*objects, "abc");
  struct stat abandoned {};
  ASSERT_EQ(::stat(objects->path_of(kAbc).c_str(), &abandoned), 0);

  // Another service's sweep holds the abandoned object while it asks its
  // store, and goes on only when told.
  Signal holding;
  Signal go_on;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto removed = objects->sweep({}, [&](const std::vector<std::string>&)
                                          -> Result<std::vector<std::string>, store::StoreError> {
      holding.give();
      (void)go_on.wait();
      return std::vector<std::string>{};
    });
    ::_exit(removed.ok() ? static_cast<int>(*removed) : 100);
  }
  holding.stop_giving();
  ASSERT_TRUE(holding.wait()) << "the other process's sweep holds the object";

  // An upload of the same bytes finds the object there and waits for it...
  store::ArrivedObject again = arrive(*objects, "abc");
  std::optional<std::optional<IoFailure>> kept;
  std::thread keeper([&] { kept = objects->keep(again); });
  bool waiting = false;
  for (int look = 0; look < 60000 && !waiting; ++look) {
    waiting = lock_awaited(abandoned.st_ino);
    if (!waiting) ::usleep(1000);
  }
  EXPECT_TRUE(waiting) << "the upload waits for the sweep's lock";
  // ...which removes it and lets go: the arrival takes the name after all.
  go_on.give();
  keeper.join();
  EXPECT_EQ(exit_status(child), 1) << "the sweep removed the abandoned object";
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_EQ(testing::read_file(objects->path_of(kAbc)), "abc");
  struct stat now {};
  ASSERT_EQ(::stat(objects->path_of(kAbc).c_str(), &now), 0);
  EXPECT_NE(now.st_ino, abandoned.st_ino) << "the object is the upload's own arrival";
  EXPECT_TRUE(names_in(fs::path(objects->folder()) / "incoming").empty());
  EXPECT_EQ(swept(*objects, {}), 0U) << "and the upload holds it";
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
