// Input files that another program cuts short or extends while the verifier
// is reading them. Files are never locked, so this can happen to any run; the
// result must be a verdict over the bytes actually read (or the failure those
// bytes give), never a crash.
//
// The change is made at a known point: once the verifier has read part of the
// file, the test stops it (SIGSTOP), reads its file position from /proc,
// changes the file and lets it go on (SIGCONT). What it must then see follows
// from that position.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/run_verifier.hpp"
#include "hostile/hostile_support.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 5;

[[nodiscard]] std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The process state letter from /proc/<pid>/stat ('T' stopped, 'Z' ended), or 0.
[[nodiscard]] char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The position of the descriptor through which `pid` has `file` open, if it has.
[[nodiscard]] std::optional<std::uint64_t> file_position(int pid, const fs::path& file) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
    std::error_code link_error;
    if (fs::read_symlink(entry.path(), link_error) != file) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    std::string field;
    std::uint64_t position = 0;
    if (info >> field >> position && field == "pos:") return position;
  }
  return std::nullopt;
}

// Changes `file` while a running verifier has read at least `stop_at` of its
// bytes and fewer than `stop_before` (and not yet all of them). A verifier
// caught later, as on a loaded machine, is left alone: that attempt does not
// count, and the caller runs another.
class MidReadChange {
 public:
  MidReadChange(fs::path file, std::uint64_t stop_at, std::uint64_t stop_before,
                std::function<void(std::uint64_t position)> change)
      : file_(fs::canonical(file)), stop_at_(stop_at), stop_before_(stop_before), change_(std::move(change)) {}

  /// Starts watching the verifier `pid`; called as soon as it runs.
  void watch(int pid) {
    watcher_ = std::thread([this, pid] { run(pid); });
  }
  /// Waits for the watcher; the position at which the file was changed, if it was.
  [[nodiscard]] std::optional<std::uint64_t> finish() {
    if (watcher_.joinable()) watcher_.join();
    return changed_at_;
  }

 private:
  void run(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::uint64_t size = fs::file_size(file_);
    while (std::chrono::steady_clock::now() < deadline) {
      const char state = process_state(pid);
      if (state == 0 || state == 'Z') return;
      const std::optional<std::uint64_t> seen = file_position(pid, file_);
      if (!seen || *seen < stop_at_) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      if (kill(pid, SIGSTOP) != 0) return;
      char stopped = process_state(pid);
      for (; stopped != 'T' && stopped != 'Z' && stopped != 0; stopped = process_state(pid)) std::this_thread::yield();
      if (stopped != 'T') return;  // it had ended already
      // Where it really stopped: the read under way when the signal came has finished.
      const std::optional<std::uint64_t> position = file_position(pid, file_);
      if (position && *position < size && *position < stop_before_) {
        change_(*position);
        changed_at_ = position;
      }
      kill(pid, SIGCONT);
      return;
    }
  }

  fs::path file_;
  std::uint64_t stop_at_;
  std::uint64_t stop_before_;
  std::function<void(std::uint64_t)> change_;
  std::thread watcher_;
  std::optional<std::uint64_t> changed_at_;
};

// Runs the verifier in `directory` until `change` catches it in the middle of
// reading `file`; the run and the position the file was changed at.
struct CaughtRun {
  RunResult run;
  std::uint64_t position = 0;
};
[[nodiscard]] std::optional<CaughtRun> run_with_change(const FixtureDirectory& directory, const std::string& file,
                                                       std::uint64_t stop_at,
                                                       const std::function<void()>& prepare,
                                                       const std::function<void(std::uint64_t)>& change,
                                                       std::uint64_t stop_before = UINT64_MAX) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    prepare();
    MidReadChange watcher(directory.path() / file, stop_at, stop_before, change);
    RunOptions options;
    options.arguments = {"--manifest", std::string(talvane::tools::kManifestFileName), "--log",
                         std::string(talvane::tools::kLogFileName), "--asset",
                         std::string(talvane::tools::kAssetFileName)};
    options.directory = directory.path();
    options.on_start = [&watcher](int pid) { watcher.watch(pid); };
    RunResult run = run_verifier(options);
    if (std::optional<std::uint64_t> position = watcher.finish()) return CaughtRun{std::move(run), *position};
  }
  return std::nullopt;
}

// Evidence of 60,000 realistic entries (about 24 MB of log) and an asset of
// `asset_size` bytes, with the full files kept in memory to cut and extend them from.
struct Evidence {
  FixtureDirectory directory;
  std::string log;
  std::string asset;
  talvane::tools::ManifestFields fields;

  explicit Evidence(std::uint64_t asset_size = 1000) {
    auto written = talvane::tools::write_evidence_files(directory.path(), 60'000, asset_size, 3);
    if (!written) throw std::runtime_error(written.error());
    fields = *written;
    log = read_file(path(talvane::tools::kLogFileName));
    asset = read_file(path(talvane::tools::kAssetFileName));
  }
  [[nodiscard]] fs::path path(std::string_view name) const { return directory.path() / name; }
  void write(std::string_view name, std::string_view bytes) const { directory.write(std::string(name), bytes); }
  void manifest_declaring_asset(std::string_view asset_bytes) {
    talvane::tools::ManifestFields declared = fields;
    declared.asset_hash = digest_text(asset_bytes);
    write(talvane::tools::kManifestFileName, talvane::tools::manifest_json(declared));
  }
  // Cuts or extends a file in place, as another program would.
  void resize(std::string_view name, std::uint64_t size) const { fs::resize_file(path(name), size); }
  void append(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

[[nodiscard]] std::uint64_t count_lines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ChangingFiles, LogExtendedWhileReadIsVerifiedWhole) {
  Evidence evidence;
  const std::string_view kLog = talvane::tools::kLogFileName;
  const std::size_t half = evidence.log.find('\n', evidence.log.size() / 2) + 1;
  auto caught = run_with_change(
      evidence.directory, std::string(kLog), 1,
      [&] { evidence.write(kLog, std::string_view(evidence.log).substr(0, half)); },
      [&](std::uint64_t) { evidence.append(kLog, std::string_view(evidence.log).substr(half)); });
  ASSERT_TRUE(caught) << "the verifier was never caught reading the log";
  ASSERT_TRUE(is_complete_report(caught->run));
  EXPECT_EQ(caught->run.status, 0) << caught->run.out;
  EXPECT_EQ(reported_entries(caught->run.out), 60'000U);
}

TEST(ChangingFiles, LogCutShortWhileReadGivesTheVerdictOverWhatWasRead) {
  Evidence evidence;
  const std::string_view kLog = talvane::tools::kLogFileName;
  struct Case {
    const char* name;
    bool behind_reader;  // cut inside the part already read, or ahead of the reader
  };
  for (const Case c : {Case{"cut ahead of the reader, at a line end", false},
                       Case{"cut inside the part already read", true}}) {
    SCOPED_TRACE(c.name);
    const std::uint64_t stop_at = c.behind_reader ? evidence.log.size() / 2 : 1;
    std::uint64_t cut = 0;
    auto caught = run_with_change(
        evidence.directory, std::string(kLog), stop_at, [&] { evidence.write(kLog, evidence.log); },
        [&](std::uint64_t position) {
          cut = c.behind_reader ? position / 2 : evidence.log.find('\n', position) + 1;
          evidence.resize(kLog, cut);
        });
    ASSERT_TRUE(caught) << "the verifier was never caught reading the log";
    // What was read: everything up to where the reader stood, or up to the cut when that lies further.
    const std::string_view read = std::string_view(evidence.log).substr(0, std::max(caught->position, cut));
    const std::string_view last_line = read.substr(read.rfind('\n') + 1);
    if (last_line.empty()) {
      ASSERT_TRUE(is_complete_report(caught->run));
      EXPECT_EQ(reported_entries(caught->run.out), count_lines(read));
      EXPECT_EQ(report_value(caught->run.out, "chain_intact:"), "true PASS") << "every entry read is chained";
      EXPECT_EQ(report_value(caught->run.out, "chain_head_match:"), "false FAIL");
      EXPECT_EQ(report_value(caught->run.out, "action_count_match:"), "false FAIL");
    } else {
      auto partial = talvane::parse_json(last_line);
      ASSERT_FALSE(partial.ok()) << "a cut entry is never a whole JSON text";
      EXPECT_EQ(caught->run.out, kBanner);
      EXPECT_TRUE(is_fatal_stop(caught->run, "Invalid action log entry: " + error_description(partial.error())));
    }
  }
}

TEST(ChangingFiles, AssetCutShortOrExtendedWhileReadIsDigestedAsRead) {
  Evidence evidence(32'000'000);
  const std::string_view kAsset = talvane::tools::kAssetFileName;
  const std::string_view whole = evidence.asset;
  // The manifest declares the digest of the bytes the verifier will find; the
  // change is made long before the reader reaches the cut or the old end.
  struct Case {
    const char* name;
    std::string_view on_disk;
    std::string_view declared;
  };
  const Case cases[] = {
      {"cut to three quarters", whole, whole.substr(0, whole.size() * 3 / 4)},
      {"extended to four times its size", whole.substr(0, whole.size() / 4), whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    evidence.manifest_declaring_asset(c.declared);
    auto caught = run_with_change(
        evidence.directory, std::string(kAsset), 1, [&] { evidence.write(kAsset, c.on_disk); },
        [&](std::uint64_t) {
          if (c.declared.size() < c.on_disk.size()) {
            evidence.resize(kAsset, c.declared.size());
          } else {
            evidence.append(kAsset, c.declared.substr(c.on_disk.size()));
          }
        },
        c.declared.size() / 2);
    ASSERT_TRUE(caught) << "the verifier was never caught reading the asset";
    ASSERT_TRUE(is_complete_report(caught->run));
    EXPECT_EQ(caught->run.status, 0) << caught->run.out;
  }
}

// Writes `bytes` into the pipe `path` a few bytes at a time once a reader has
// opened it; gives up when none comes within the deadline (the verifier
// stopped before this input), and keeps SIGPIPE off the test when the reader
// leaves early.
void feed_pipe(const fs::path& path, std::string_view bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 7 + at % 61);
    const ssize_t written = write(fd, bytes.data() + at, piece);
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
    if (at % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(fd);
}

TEST(ChangingFiles, EvidenceArrivingThroughPipesInPiecesIsReadToItsEnd) {
  // Pipes report no size, so every input grows while it is read, up to the
  // moment its writer closes it; the manifest goes through the growing whole-file read.
  const talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
      {R"({"id":"e1","timestamp":"t","station":"ink","action_type":"stroke","params":{"size":3}})",
       R"({"id":"e2","timestamp":"u","station":"wash","action_type":"fill","params":[1.5,"\u00e9"]})"},
      talvane::tools::asset_bytes(100'000, 5));
  FixtureDirectory directory;
  for (const char* name : {"m", "l", "a"}) ASSERT_EQ(mkfifo((directory.path() / name).c_str(), 0600), 0);
  std::thread writer;
  RunOptions options;
  options.arguments = evidence_arguments();
  options.directory = directory.path();
  options.on_start = [&](int) {
    writer = std::thread([&] {
      // The verifier opens its inputs one after another, in this order.
      feed_pipe(directory.path() / "m", set.manifest);
      feed_pipe(directory.path() / "l", set.log);
      feed_pipe(directory.path() / "a", set.asset);
    });
  };
  const RunResult run = run_verifier(options);
  writer.join();
  ASSERT_TRUE(is_complete_report(run));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(reported_entries(run.out), 2U);
}

}  // namespace
}  // namespace talvane::testing
