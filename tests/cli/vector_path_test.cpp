// The verifier with its byte scan forced through TALVANE_VECTOR_PATH onto
// each path (a setting for tests only) gives the report, the stream it goes
// to and the exit status of a run left to choose; so does a setting it does
// not know, which leaves the choice to the processor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture_directory.hpp"
#include "support/run_verifier.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

TEST(VectorPathSetting, EveryPathGivesTheSameReport) {
  FixtureDirectory files;
  auto written = tools::write_evidence_files(files.path(), 3000, 4096, 5);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::filesystem::path log = files.path() / tools::kLogFileName;
  std::ifstream in(log, std::ios::binary);
  const std::string valid{std::istreambuf_iterator<char>(in), {}};
  in.close();

  const std::vector<std::string> arguments = {"--manifest", std::string(tools::kManifestFileName), "--log",
                                              std::string(tools::kLogFileName), "--asset",
                                              std::string(tools::kAssetFileName)};
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "valid");
    std::ofstream(log, std::ios::binary | std::ios::trunc)
        << (tampered ? tools::with_station_changed(valid, 2222) : valid);
    const RunResult chosen = run_verifier(arguments, files.path());
    EXPECT_EQ(chosen.status, tampered ? 1 : 0);
    for (const char* path : {"portable", "sse2", "avx2", "avx512", "no-such-path"}) {
      SCOPED_TRACE(path);
      RunOptions options;
      options.arguments = arguments;
      options.directory = files.path();
      options.environment = {{"TALVANE_VECTOR_PATH", path}};
      const RunResult forced = run_verifier(options);
      EXPECT_EQ(forced.status, chosen.status);
      EXPECT_EQ(forced.out, chosen.out);
      EXPECT_EQ(forced.err, chosen.err);
    }
  }
}

}  // namespace
}  // namespace talvane::testing
