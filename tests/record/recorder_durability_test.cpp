// What the recorder reports as durable, and how it ends when its syncing
// thread cannot do its work: every acknowledgement follows a sync that covers
// the entry's bytes; a failed sync acknowledges nothing; a thread that cannot
// start, or a batch bound that would wrap, never ends or hangs the caller.
//
// The sync is watched through the recorder's seam for it (io/durable_file.hpp).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "io/durable_file.hpp"
#include "support/address_sanitizer.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/record.hpp"

namespace talvane {
namespace {

constexpr std::string_view kAction = R"({"station":"ink","action_type":"stroke","params":{"w":0.1}})";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the stand-in sync saw: the log's size at each successful sync.
struct SyncLog {
  std::mutex mutex;
  std::vector<std::uint64_t> synced_sizes;
  bool fail_with_eio = false;
};
SyncLog sync_log;

int watched_sync(int fd) noexcept {
  std::lock_guard lock(sync_log.mutex);
  if (sync_log.fail_with_eio) {
    errno = EIO;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || ::fdatasync(fd) != 0) return -1;
  sync_log.synced_sizes.push_back(static_cast<std::uint64_t>(status.st_size));
  return 0;
}

// Puts the watching sync in place for one test, and fdatasync back after it.
class WatchedSyncs : public ::testing::Test {
 protected:
  WatchedSyncs() {
    std::lock_guard lock(sync_log.mutex);
    sync_log.synced_sizes.clear();
    sync_log.fail_with_eio = false;
    (void)detail::replace_data_sync(watched_sync);
  }
  ~WatchedSyncs() override { (void)detail::replace_data_sync(nullptr); }

  testing::FixtureDirectory dir;
  const std::string log = dir.path_of("actions.jsonl");
};

TEST_F(WatchedSyncs, EachAcknowledgementFollowsASyncCoveringItsEntry) {
  struct Case {
    const char* description;
    RecorderOptions options;
    int actions;
  };
  const Case cases[] = {
      {"a sync per entry", {.sync = SyncMode::Each}, 5},
      {"batches of three", {.sync = SyncMode::Batch, .batch_entries = 3, .batch_delay = std::chrono::hours(1)}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    testing::FixtureDirectory fresh;
    const std::string path = fresh.path_of("actions.jsonl");
    ASSERT_TRUE(start_session(path).ok());
    std::vector<std::string> problems;
    std::size_t acknowledged = 0;
    std::size_t syncs_at_last_report = 0;
    auto recorder = Recorder::open(path, c.options, [&](std::span<const RecordedEntry> durable) {
      // Only the syncing thread writes the log, and it is here: the file
      // holds exactly what was written so far.
      const std::string text = read_file(path);
      std::lock_guard lock(sync_log.mutex);
      if (sync_log.synced_sizes.size() == syncs_at_last_report) problems.push_back("reported without a new sync");
      syncs_at_last_report = sync_log.synced_sizes.size();
      const std::uint64_t synced = sync_log.synced_sizes.empty() ? 0 : sync_log.synced_sizes.back();
      for (const RecordedEntry& entry : durable) {
        const std::size_t at = text.find("\"hash\":\"" + entry.link + "\"");
        const std::size_t line_end = at == std::string::npos ? std::string::npos : text.find('\n', at);
        if (line_end == std::string::npos || line_end + 1 > synced) {
          problems.push_back(entry.id + " reported before a sync covered its line");
        }
        ++acknowledged;
      }
    });
    ASSERT_TRUE(recorder.ok()) << recorder.error().message;
    for (int i = 0; i < c.actions; ++i) ASSERT_TRUE(recorder->append(kAction).ok());
    ASSERT_FALSE(recorder->sync());
    EXPECT_EQ(acknowledged, static_cast<std::size_t>(c.actions));
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

TEST_F(WatchedSyncs, AFailedSyncAcknowledgesNothing) {
  for (const SyncMode mode : {SyncMode::Each, SyncMode::Batch}) {
    testing::FixtureDirectory fresh;
    const std::string path = fresh.path_of("actions.jsonl");
    ASSERT_TRUE(start_session(path).ok());
    {
      std::lock_guard lock(sync_log.mutex);
      sync_log.fail_with_eio = true;
    }
    std::size_t reported = 0;
    auto recorder = Recorder::open(path, {.sync = mode}, [&](std::span<const RecordedEntry> durable) {
      reported += durable.size();
    });
    ASSERT_TRUE(recorder.ok()) << recorder.error().message;
    const auto first = recorder->append(kAction);
    std::optional<RecordError> failed = first.ok() ? recorder->sync() : first.error();
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->message.find("cannot sync the log"), std::string::npos) << failed->message;
    EXPECT_NE(failed->message.find("Input/output error"), std::string::npos) << failed->message;
    // Recording is over: every later call gives the failure, and nothing is reported.
    EXPECT_FALSE(recorder->append(kAction).ok());
    EXPECT_TRUE(recorder->sync().has_value());
    EXPECT_EQ(reported, 0U);
    std::lock_guard lock(sync_log.mutex);
    sync_log.fail_with_eio = false;
  }
}

[[nodiscard]] constexpr bool under_a_sanitizer() noexcept { return TALVANE_SHADOW_MEMORY_SANITIZER != 0; }

// The address space in use now, in bytes.
[[nodiscard]] std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Opens the log with no room left for the syncing thread's stack and ends
// the process: 0 when the open was refused with a message and the caller's
// signal mask is as it was.
[[noreturn]] void open_without_room_for_a_thread(const std::string& log) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  // A little room for the open's own allocations, none for a thread's stack.
  const std::uint64_t limit = address_space_in_use() + (std::uint64_t{2} << 20);
  const rlimit no_room{limit, limit};
  if (setrlimit(RLIMIT_AS, &no_room) != 0) _exit(10);
  auto recorder = Recorder::open(log);
  if (recorder.ok()) _exit(11);
  if (recorder.error().message.find("syncing thread") == std::string::npos) _exit(12);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&before, signal) != sigismember(&after, signal)) _exit(13);
  }
  _exit(0);
}

// Records three actions with a batch size whose bound on waiting entries
// would wrap around to nothing, and ends the process: 0 when all became durable.
[[noreturn]] void record_with_a_huge_batch_size(const std::string& log) {
  ::alarm(60);  // a hang ends the process by SIGALRM, failing the test
  RecorderOptions options;
  options.batch_entries = SIZE_MAX / 8 + 1;
  options.batch_delay = std::chrono::milliseconds(0);
  auto recorder = Recorder::open(log, options);
  if (!recorder) _exit(10);
  for (int i = 0; i < 3; ++i) {
    if (!recorder->append(kAction).ok()) _exit(11);
  }
  _exit(recorder->sync() ? 12 : 0);
}

// No room for the syncing thread's stack: the open is a refusal, the caller's
// signal mask is put back, and the process goes on.
TEST(RecorderThreads, AThreadThatCannotStartIsARefusalAndTheSignalMaskIsPutBack) {
  if (under_a_sanitizer()) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  testing::FixtureDirectory dir;
  const std::string log = dir.path_of("actions.jsonl");
  ASSERT_TRUE(start_session(log).ok());
  // A fresh process: a forked one may reuse the stack of a thread that ended.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_without_room_for_a_thread(log), ::testing::ExitedWithCode(0), "");
}

// The caller must not wait for ever for room that can never come.
TEST(RecorderThreads, AHugeBatchSizeDoesNotStopTheCaller) {
  testing::FixtureDirectory dir;
  const std::string log = dir.path_of("actions.jsonl");
  ASSERT_TRUE(start_session(log).ok());
  EXPECT_EXIT(record_with_a_huge_batch_size(log), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvane
