// The page's size depends on the stations and the bins, never on the log's
// length: a million entries over many days, at more stations than are named,
// each with a long name full of characters that need references.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "report/html_page.hpp"
#include "tools/evidence_builder.hpp"

namespace {

TEST(PageSize, AMillionEntriesMakeAPageUnderHalfAMebibyte) {
  const talvane::tools::EvidenceSet set = talvane::tools::example_evidence();
  const auto verified = talvane::verify_evidence(set.manifest, set.log, set.asset);
  ASSERT_TRUE(verified);

  std::vector<std::string> stations;
  for (int i = 0; i < 40; ++i) stations.push_back(std::to_string(i) + std::string(300, '<'));
  talvane::WorkProfile profile;
  std::int64_t second = 0;
  char timestamp[40];
  for (std::uint64_t entry = 0; entry < 1'000'000; ++entry) {
    second += entry % 5000 == 0 ? 7200 : 1;  // a new sitting now and then
    std::snprintf(timestamp, sizeof timestamp, "2024-03-%02dT%02d:%02d:%02dZ", static_cast<int>(1 + second / 86'400),
                  static_cast<int>(second / 3600 % 24), static_cast<int>(second / 60 % 60),
                  static_cast<int>(second % 60));
    profile.add_entry(timestamp, stations[(entry * 7919) % stations.size()]);
  }
  const std::string page = talvane::report::html_page({"m", "l", "a"}, verified, profile, std::nullopt);
  std::cout << "page of 1000000 entries: " << page.size() << " bytes\n";
  EXPECT_LT(page.size(), std::size_t{512} << 10);
}

}  // namespace
