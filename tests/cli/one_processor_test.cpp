// The verifier allowed one processor only (its affinity mask, inherited from
// the test) keeps everything on one thread: the report, the stream it goes to
// and the exit status are those of a run that may use every processor.
#include <sched.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture_directory.hpp"
#include "support/run_verifier.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

// Narrows this process's (and so its children's) processors to one while it lives.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&all_);
    narrowed_ = ::sched_getaffinity(0, sizeof all_, &all_) == 0;
    if (!narrowed_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    narrowed_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  ~OneProcessor() {
    if (narrowed_) ::sched_setaffinity(0, sizeof all_, &all_);
  }
  [[nodiscard]] bool narrowed() const { return narrowed_; }

 private:
  cpu_set_t all_;
  bool narrowed_ = false;
};

TEST(OneProcessor, TheReportIsTheSameAsWithEveryProcessor) {
  FixtureDirectory files;
  // Large enough that the log and the asset would each get a thread.
  auto written = tools::write_evidence_files(files.path(), 14000, 5u << 20, 4);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::filesystem::path log = files.path() / tools::kLogFileName;
  std::ifstream in(log, std::ios::binary);
  const std::string valid{std::istreambuf_iterator<char>(in), {}};
  in.close();

  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "valid");
    std::ofstream(log, std::ios::binary | std::ios::trunc)
        << (tampered ? tools::with_station_changed(valid, 7777) : valid);
    const std::vector<std::string> arguments = {"--manifest", std::string(tools::kManifestFileName), "--log",
                                                std::string(tools::kLogFileName), "--asset",
                                                std::string(tools::kAssetFileName)};
    const RunResult every = run_verifier(arguments, files.path());
    RunResult one;
    {
      OneProcessor narrow;
      ASSERT_TRUE(narrow.narrowed());
      one = run_verifier(arguments, files.path());
    }
    EXPECT_EQ(one.status, tampered ? 1 : 0);
    EXPECT_EQ(one.status, every.status);
    EXPECT_EQ(one.out, every.out);
    EXPECT_EQ(one.err, every.err);
  }
}

}  // namespace
}  // namespace talvane::testing
