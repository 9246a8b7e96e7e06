// The verifier with its byte scan forced through TALVANE_VECTOR_PATH onto
// each path (a setting for tests only) takes that path, and gives the report,
// the stream it goes to and the exit status of a run left to choose; so does
// a setting it does not know, which leaves the choice to the processor.
// TALVANE_VECTOR_PATH_REPORT makes the verifier name the path its scan took.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json/structural_scan.hpp"
#include "support/fixture_directory.hpp"
#include "support/run_verifier.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

using detail::VectorPath;

// The path a run asked for `asked` must take: that one when this processor
// runs it, else the widest narrower one; the widest it runs for a name it does
// not know.
std::string expected_path(std::string_view asked) {
  VectorPath wanted = VectorPath::Avx512;
  for (const VectorPath path : {VectorPath::Portable, VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512}) {
    if (detail::vector_path_name(path) == asked) wanted = path;
  }
  VectorPath taken = VectorPath::Portable;
  for (const VectorPath path : detail::runnable_vector_paths()) {
    if (path <= wanted) taken = path;
  }
  return std::string(detail::vector_path_name(taken));
}

constexpr std::string_view kReportStart = "talvane: byte scan path ";

// The path named by the report line in `err`, and `err` without that line.
std::string take_reported_path(std::string& err) {
  const std::size_t start = err.find(kReportStart);
  if (start == std::string::npos) return "(none reported)";
  const std::size_t end = err.find('\n', start);
  const std::string path = err.substr(start + kReportStart.size(), end - start - kReportStart.size());
  err.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  return path;
}

TEST(VectorPathSetting, EveryPathRunsAndGivesTheSameReport) {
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
    EXPECT_EQ(chosen.err.find(kReportStart), std::string::npos) << "reported without being asked";
    for (const char* path : {"", "portable", "sse2", "avx2", "avx512", "no-such-path"}) {
      SCOPED_TRACE(*path == '\0' ? "left to choose" : path);
      RunOptions options;
      options.arguments = arguments;
      options.directory = files.path();
      options.environment = {{"TALVANE_VECTOR_PATH_REPORT", "1"}};
      if (*path != '\0') options.environment.emplace_back("TALVANE_VECTOR_PATH", path);
      RunResult forced = run_verifier(options);
      EXPECT_EQ(take_reported_path(forced.err), expected_path(path));
      EXPECT_EQ(forced.status, chosen.status);
      EXPECT_EQ(forced.out, chosen.out);
      EXPECT_EQ(forced.err, chosen.err);
    }
  }
}

}  // namespace
}  // namespace talvane::testing
