// Verification on threads of its own against verification on the caller's
// thread alone: on evidence large enough to start them, every outcome (the
// findings to the break's line, and which failure wins when inputs are
// broken) is the same for any thread count, on each way of the byte scan.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "support/each_vector_path.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/verify.hpp"
#include "threads/processors.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using Verified = Result<Verification, LoadFailure>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void expect_same(const Verified& threaded, const Verified& alone) {
  ASSERT_EQ(threaded.ok(), alone.ok());
  if (!alone.ok()) {
    EXPECT_EQ(threaded.error().stage, alone.error().stage);
    EXPECT_EQ(threaded.error().detail(), alone.error().detail());
    return;
  }
  const LogFindings& a = alone->log;
  const LogFindings& t = threaded->log;
  EXPECT_EQ(t.entry_count, a.entry_count);
  EXPECT_EQ(t.log_hash, a.log_hash);
  EXPECT_EQ(t.chain_intact, a.chain_intact);
  EXPECT_EQ(t.break_id, a.break_id);
  EXPECT_EQ(t.break_entry, a.break_entry);
  EXPECT_EQ(t.break_line, a.break_line);
  EXPECT_EQ(t.break_recorded, a.break_recorded);
  EXPECT_EQ(t.last_link, a.last_link);
  EXPECT_EQ(threaded->asset_hash, alone->asset_hash);
  EXPECT_EQ(threaded->checks.verified(), alone->checks.verified());
}

// The n-th line feed's position + 1 (where line n, 0-based, starts).
std::size_t line_start(std::string_view log, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line; ++i) at = log.find('\n', at) + 1;
  return at;
}

// Run on each way of the byte scan.
class VerifyOnThreads : public test::OnEachVectorPath {};
TALVANE_ON_EACH_VECTOR_PATH(VerifyOnThreads);

TEST_P(VerifyOnThreads, EveryOutcomeIsTheSameWhateverTheThreadCount) {
  talvane::testing::FixtureDirectory files;
  // Over the size at which a log or an asset gets a thread of its own.
  auto written = tools::write_evidence_files(files.path(), 16000, (6u << 20) + 5, 9);
  ASSERT_TRUE(written.ok()) << written.error();
  const fs::path log_path = files.path() / tools::kLogFileName;
  const fs::path asset_path = files.path() / tools::kAssetFileName;
  const std::string log = read_file(log_path);
  ASSERT_GT(log.size(), 6u << 20);

  const std::size_t late = line_start(log, 15000);
  const struct {
    const char* description;
    std::string log;
    bool asset_missing = false;
    LoadStage stage = LoadStage::ReadManifest;  // when a load failure is expected
    bool verified = false;
  } cases[] = {
      {"valid", log, false, LoadStage::ReadManifest, true},
      {"a station changed deep in the log", tools::with_station_changed(log, 12345)},
      {"the first entry changed", tools::with_station_changed(log, 0)},
      {"the last entry changed", tools::with_station_changed(log, 15999)},
      {"blank lines before a break", "\n \n" + tools::with_station_changed(log, 9000)},
      {"an invalid line late", log.substr(0, late) + "{\"id\":}\n" + log.substr(late), false,
       LoadStage::ParseLogEntry},
      {"invalid UTF-8 after an invalid line", "[1,]\n" + log + "\"\xC3\x28\"\n", false, LoadStage::ReadLog},
      {"an invalid line and no asset", log.substr(0, late) + "{\"id\":}\n" + log.substr(late), true,
       LoadStage::ReadAsset},
      {"no asset", log, true, LoadStage::ReadAsset},
  };
  const std::string asset = read_file(asset_path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    write_file(log_path, c.log);
    if (c.asset_missing) {
      fs::remove(asset_path);
    } else {
      write_file(asset_path, asset);
    }
    const EvidencePaths paths{(files.path() / tools::kManifestFileName).string(), log_path.string(),
                              asset_path.string()};
    const Verified alone = verify_evidence_files(paths, VerifyOptions{1});
    const bool load_failure = c.stage != LoadStage::ReadManifest;
    ASSERT_EQ(alone.ok(), !load_failure);
    if (load_failure) {
      EXPECT_EQ(alone.error().stage, c.stage);
    }
    if (alone.ok()) {
      EXPECT_EQ(alone->checks.verified(), c.verified);
      EXPECT_EQ(alone->log.chain_intact, c.verified);
    }
    for (unsigned threads : {0U, 2U, 3U}) {
      SCOPED_TRACE(threads);
      expect_same(verify_evidence_files(paths, VerifyOptions{threads}), alone);
    }
    // Held in memory, the same evidence is read on the caller's thread alone.
    if (!c.asset_missing) expect_same(verify_evidence(read_file(paths.manifest), c.log, asset), alone);
  }
}


// A machine with more processors than a fixed cpu_set_t holds: the kernel
// refuses every mask smaller than its own, and the count must not fall to 1.
TEST(UsableProcessors, CountsEveryProcessorOfAMaskLargerThanTheFixedSet) {
  struct Case {
    int kernel_processors;  // the kernel's mask size, in processors
    int usable;             // processors set in it
  };
  for (const Case& c : {Case{64, 8}, Case{1024, 1024}, Case{1025, 1025}, Case{4096, 3000}, Case{8192, 1}}) {
    std::size_t largest_asked = 0;
    const unsigned counted = detail::count_usable_processors([&](std::size_t size, cpu_set_t* set) {
      largest_asked = size;
      if (size < CPU_ALLOC_SIZE(c.kernel_processors)) {
        errno = EINVAL;
        return -1;
      }
      for (int cpu = 0; cpu < c.usable; ++cpu) CPU_SET_S(static_cast<std::size_t>(cpu), size, set);
      return 0;
    });
    EXPECT_EQ(counted, static_cast<unsigned>(c.usable)) << c.kernel_processors;
    EXPECT_GE(largest_asked, CPU_ALLOC_SIZE(c.kernel_processors));
  }
  // Any other refusal gives the floor of one processor.
  EXPECT_EQ(detail::count_usable_processors([](std::size_t, cpu_set_t*) {
              errno = EPERM;
              return -1;
            }),
            1U);
  EXPECT_GE(usable_processors(), 1U);
}

}  // namespace
}  // namespace talvane
