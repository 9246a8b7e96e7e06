// The page's size is bounded whatever the evidence holds: it depends on the
// stations and the bins, never on the log's length (a million entries over
// many days, at more stations than are named, each with a long name full of
// characters that need references), and a manifest that declares a hundred
// thousand long stations has a few of them listed and the rest counted.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "report/html_page.hpp"
#include "tools/evidence_builder.hpp"

namespace {

constexpr std::size_t kPromisedBytes = std::size_t{512} << 10;

talvane::report::SetOutcome outcome_of(const talvane::tools::EvidenceSet& set) {
  auto verified = talvane::verify_evidence(set.manifest, set.log, set.asset);
  EXPECT_TRUE(verified);
  return {{"m", "l", "a"}, 0, std::move(*verified)};
}

TEST(PageSize, AMillionEntriesMakeAPageUnderHalfAMebibyte) {
  const talvane::report::SetOutcome outcome = outcome_of(talvane::tools::example_evidence());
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
  const std::string page = talvane::report::html_page(outcome, profile);
  std::cout << "page of 1000000 entries: " << page.size() << " bytes\n";
  EXPECT_LT(page.size(), kPromisedBytes);
}

TEST(PageSize, AHundredThousandDeclaredStationsAreListedInPart) {
  talvane::tools::EvidenceSet set = talvane::tools::example_evidence();
  set.fields.stations_used.clear();
  for (int i = 0; i < 100'000; ++i) set.fields.stations_used.push_back("station-" + std::to_string(i) + std::string(400, '&'));
  set.manifest = talvane::tools::manifest_json(set.fields);
  const std::string page = talvane::report::html_page(outcome_of(set), talvane::WorkProfile{});
  std::cout << "page of 100000 declared stations: " << page.size() << " bytes\n";
  EXPECT_LT(page.size(), kPromisedBytes);
  const std::size_t listed = talvane::report::kListedStations;
  EXPECT_NE(page.find("<code>station-" + std::to_string(listed - 1) + "&amp;"), std::string::npos);
  EXPECT_EQ(page.find("<code>station-" + std::to_string(listed) + "&amp;"), std::string::npos);
  // 99 950 and 100 000, grouped with narrow no-break spaces.
  EXPECT_NE(page.find(" and 99\xE2\x80\xAF" "950 more (100\xE2\x80\xAF" "000 stations declared)"), std::string::npos);
}

}  // namespace
