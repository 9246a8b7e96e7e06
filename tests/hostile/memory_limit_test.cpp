// The verifier under a small address-space limit. A file whose content cannot
// be held is that file's read failure, Kind(OutOfMemory); files that are
// streamed (the log line by line, the asset block by block) verify in bounded
// memory whatever their size; any other allocation that fails ends the run
// abnormally with "memory allocation of N bytes failed", never with a verdict.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_verifier.hpp"
#include "hostile/hostile_support.hpp"
#include "talvane/digest.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

// The verifier starts in about 16 MiB of address space; 64 MiB leaves room for
// a real run but not for any of the large inputs below.
constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{64} << 20;
constexpr std::uint64_t kMegabyte = 1'000'000;

[[nodiscard]] RunResult run_limited(const FixtureDirectory& directory,
                                    std::vector<std::string> arguments = evidence_arguments(),
                                    std::uint64_t address_space_limit = kAddressSpaceLimit) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory.path();
  options.address_space_limit = address_space_limit;
  return run_verifier(options);
}

// A file of `size` zero bytes that takes no room on disk.
void write_sparse(const FixtureDirectory& directory, const std::string& name, std::uint64_t size) {
  directory.write(name, "");
  std::filesystem::resize_file(directory.path() / name, size);
}

// The digest text of `size` zero bytes, fed in pieces.
[[nodiscard]] std::string digest_of_zeros(std::uint64_t size) {
  const std::string block(kMegabyte, '\0');
  Sha256 digest;
  for (std::uint64_t left = size; left != 0;) {
    const std::uint64_t piece = left < block.size() ? left : block.size();
    digest.update(std::string_view(block).substr(0, piece));
    left -= piece;
  }
  return digest.finish_text();
}

[[nodiscard]] std::string small_log_evidence(const FixtureDirectory& directory) {
  talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
      {R"({"id":"e1","timestamp":"t","station":"ink","action_type":"stroke","params":{"size":3}})"}, "");
  directory.write("l", set.log);
  return talvane::tools::manifest_json(set.fields);
}

TEST(MemoryLimit, FilesThatCannotBeHeldAreTheirReadFailure) {
  if (under_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  struct Case {
    const char* name;
    std::uint64_t manifest_size;  // 0: a small valid manifest
    std::uint64_t log_size;       // 0: a small valid log
    std::string message;
    std::uint64_t limit = kAddressSpaceLimit;
  };
  const Case cases[] = {
      {"manifest of 200 MB", 200 * kMegabyte, 0, "Failed to read manifest: Kind(OutOfMemory)"},
      {"log of a single 100 MB line", 0, 100 * kMegabyte, "Failed to read action log: Kind(OutOfMemory)"},
      // A line that outgrows the room a doubling can still get: the room
      // must keep growing in large steps, never a byte per read, until the
      // limit is reached (`ulimit -v 1000000`).
      {"log of a single 1.5 GB line under a 1 GB limit", 0, 1500 * kMegabyte,
       "Failed to read action log: Kind(OutOfMemory)", std::uint64_t{1'000'000} * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    const std::string manifest = small_log_evidence(directory);
    if (c.manifest_size != 0) {
      write_sparse(directory, "m", c.manifest_size);
    } else {
      directory.write("m", manifest);
    }
    if (c.log_size != 0) write_sparse(directory, "l", c.log_size);
    directory.write("a", "");
    const RunResult run = run_limited(directory, evidence_arguments(), c.limit);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_TRUE(is_fatal_stop(run, c.message));
  }
}

TEST(MemoryLimit, StreamedFilesVerifyInBoundedMemory) {
  if (under_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  {
    SCOPED_TRACE("asset of 200 MB");
    FixtureDirectory directory;
    talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
        {R"({"id":"e1","timestamp":"t","station":"ink","action_type":"stroke"})"}, "");
    set.fields.asset_hash = digest_of_zeros(200 * kMegabyte);
    directory.write("m", talvane::tools::manifest_json(set.fields));
    directory.write("l", set.log);
    write_sparse(directory, "a", 200 * kMegabyte);
    const RunResult run = run_limited(directory);
    ASSERT_TRUE(is_complete_report(run));
    EXPECT_EQ(run.status, 0) << run.out;
  }
  {
    SCOPED_TRACE("log of 200,000 entries, about 80 MB");
    FixtureDirectory directory;
    auto written = talvane::tools::write_evidence_files(directory.path(), 200'000, 1000, 7);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_GT(std::filesystem::file_size(directory.path() / talvane::tools::kLogFileName), kAddressSpaceLimit);
    const RunResult run = run_limited(
        directory, {"--manifest", std::string(talvane::tools::kManifestFileName), "--log",
                    std::string(talvane::tools::kLogFileName), "--asset", std::string(talvane::tools::kAssetFileName)});
    ASSERT_TRUE(is_complete_report(run));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(reported_entries(run.out), 200'000U);
  }
}

TEST(MemoryLimit, OtherAllocationFailuresEndAbnormallyWithoutAVerdict) {
  if (under_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  static const std::regex kFailure("memory allocation of ([0-9]+) bytes failed\n");
  // Eight megabytes of text that read as four million values: more than the
  // limit leaves once the values are held, though the text itself fits.
  const std::string many_values = "[" + repeated("0,", 4'000'000) + "0]";
  struct Case {
    const char* name;
    std::string manifest;
    std::string log;
  };
  const Case cases[] = {
      {"manifest of four million values", many_values, "{}\n"},
      {"log line of four million values", "{}", "{}\n" + many_values + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDirectory directory;
    directory.write("m", c.manifest);
    directory.write("l", c.log);
    directory.write("a", "");
    const RunResult run = run_limited(directory);
    EXPECT_EQ(run.out, kBanner) << "no verdict, no line after the banner";
    EXPECT_EQ(run.signal, SIGABRT) << "status " << run.status << "; " << run.err;
    std::smatch failure;
    ASSERT_TRUE(std::regex_search(run.err, failure, kFailure, std::regex_constants::match_continuous)) << run.err;
    EXPECT_GT(std::stoull(failure[1]), 0U);
    EXPECT_EQ(run.err.substr(static_cast<std::size_t>(failure.length(0))), kNote);
  }
}

}  // namespace
}  // namespace talvane::testing
