/*
 * Makes a set's page by running the inspect command with --html, then reads the file back
 * unchanged in binary mode.
 */
#include "page/page_of_set.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/run_talvane.hpp"

namespace talvane::testing {

std::string page_of_set(const EvidencePaths& paths, const std::filesystem::path& directory) {
  const std::filesystem::path page = directory / "page-of-set.html";
  // The file name is fixed, so a page left by an earlier call in this directory could pass for
  // this run's.
  std::filesystem::remove(page);
  const RunResult run = run_talvane(
      {"inspect", "--manifest", paths.manifest, "--log", paths.log, "--asset", paths.asset, "--html", page.string()});
  EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << ": " << run.err;
  EXPECT_EQ(run.err, "");
  std::ifstream in(page, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << "no page at " << page;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace talvane::testing
