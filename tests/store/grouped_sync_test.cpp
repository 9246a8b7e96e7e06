// The shared sync of the objects' file system, raced by many uploads: nobody
// returns before a sync that began after its writes has ended, and one failed
// sync fails every waiter and every later one.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "io/durable_file.hpp"
#include "store/grouped_sync.hpp"
#include "support/fixture_directory.hpp"

namespace talvane {
namespace {

// What the fake syncs below see; a sync is a plain function, so its state is global.
std::atomic<std::uint64_t> writes{0};   // writes made so far, each numbered by this count
std::atomic<std::uint64_t> durable{0};  // every write numbered up to this is covered by an ended sync
std::atomic<int> syncs{0};
std::atomic<int> arrived{0};  // callers about to wait
int callers_expected = 0;

// A sync that covers the writes made before it began, takes a while (other
// callers come and go meanwhile) and publishes what it covered when it ends.
int covering_sync(int) noexcept {
  ++syncs;
  const std::uint64_t covered = writes.load();
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  std::uint64_t seen = durable.load();
  while (seen < covered && !durable.compare_exchange_weak(seen, covered)) {
  }
  return 0;
}

// A sync that fails once every caller has come to wait.
int failing_sync(int) noexcept {
  ++syncs;
  while (arrived.load() < callers_expected) std::this_thread::yield();
  errno = EIO;
  return -1;
}

class GroupedSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writes = 0;
    durable = 0;
    syncs = 0;
    arrived = 0;
  }
  void TearDown() override { (void)detail::replace_file_system_sync(nullptr); }

  [[nodiscard]] detail::FileDescriptor open_folder() const {
    return detail::FileDescriptor(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  testing::FixtureDirectory dir_;
};

TEST_F(GroupedSyncTest, NobodyReturnsBeforeASyncThatBeganAfterItsWritesHasEnded) {
  (void)detail::replace_file_system_sync(covering_sync);
  store::GroupedSync sync(open_folder());
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failed{0};
  std::atomic<int> uncovered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          const std::uint64_t mine = ++writes;
          if (sync.wait() != 0) ++failed;
          // A waiter sent off with the sync that was already running when it
          // came would find its write not yet covered.
          if (durable.load() < mine) ++uncovered;
        }
      });
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(uncovered, 0);
  EXPECT_EQ(sync.failure(), 0);
  EXPECT_GE(syncs, 1);
  EXPECT_LE(syncs, kThreads * kRounds);
  RecordProperty("syncs", syncs.load());  // how well the waiters shared them: far fewer than the waits
}

TEST_F(GroupedSyncTest, AFailedSyncFailsEveryWaiterAndEveryLaterOneWithoutSyncingAgain) {
  (void)detail::replace_file_system_sync(failing_sync);
  store::GroupedSync sync(open_folder());
  constexpr int kThreads = 6;
  callers_expected = kThreads;
  std::vector<int> codes(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++arrived;
        codes[t] = sync.wait();
      });
    }
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EIO), kThreads) << "no waiter may be told its files are durable";
  EXPECT_EQ(syncs, 1) << "the waiters of the failed sync shared it";
  // The failure stays: an object that lost its data keeps its name until the
  // next start, and must not be taken for durable by a later upload.
  (void)detail::replace_file_system_sync(covering_sync);
  EXPECT_EQ(sync.wait(), EIO);
  EXPECT_EQ(sync.failure(), EIO);
  EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace talvane
