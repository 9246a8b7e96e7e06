// The work profile gathered by the log pass, block by block on worker threads,
// against the profile a single WorkProfile fed every entry in log order gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "evidence/split_action_log.hpp"
#include "talvane/evidence.hpp"
#include "talvane/profile.hpp"
#include "talvane/verify.hpp"
#include "tools/evidence_builder.hpp"
#include "verify/log_pipeline.hpp"

namespace {

using talvane::WorkProfile;
namespace tools = talvane::tools;

// Every entry of `log` added in order, and the break noted as the findings place it.
WorkProfile fed_in_order(const std::string& log, const talvane::LogFindings& findings) {
  WorkProfile profile;
  auto entries = talvane::split_action_log(log);
  EXPECT_TRUE(entries.ok());
  for (const talvane::JsonDocument& entry : *entries) {
    // Nothing is skipped here: an entry without a station, such as x1 in the mixed log, is added
    // like the others.
    profile.add_entry(talvane::text_or_empty(talvane::member_of(entry.root(), "timestamp")),
                      talvane::text_or_empty(talvane::member_of(entry.root(), "station")));
  }
  // break_entry serves as an index into the parsed entries, so it must count from 0 in the order
  // split_action_log gives them. It is used only when the chain is broken.
  if (!findings.chain_intact) {
    const talvane::JsonValue& broken = (*entries)[findings.break_entry].root();
    profile.note_break(findings.break_entry, talvane::text_or_empty(talvane::member_of(broken, "timestamp")));
  }
  return profile;
}

void expect_same(const WorkProfile& got, const WorkProfile& want) {
  EXPECT_EQ(got.entries(), want.entries());
  EXPECT_EQ(got.unreadable_timestamps(), want.unreadable_timestamps());
  EXPECT_EQ(got.earliest(), want.earliest());
  EXPECT_EQ(got.latest(), want.latest());
  EXPECT_EQ(got.sittings(), want.sittings());
  EXPECT_EQ(got.busiest_minute_actions(), want.busiest_minute_actions());
  EXPECT_EQ(got.out_of_order(), want.out_of_order());
  EXPECT_EQ(got.break_entry(), want.break_entry());
  EXPECT_EQ(got.break_time(), want.break_time());
  const auto got_stations = got.stations();
  const auto want_stations = want.stations();
  // A differing count ends this helper, since the loop below indexes both lists by one i. The
  // timelines then go uncompared, and the calling test carries on.
  ASSERT_EQ(got_stations.size(), want_stations.size());
  for (std::size_t i = 0; i < got_stations.size(); ++i) {
    EXPECT_EQ(got_stations[i].name, want_stations[i].name);
    EXPECT_EQ(got_stations[i].others, want_stations[i].others);
    EXPECT_EQ(got_stations[i].actions, want_stations[i].actions);
    EXPECT_EQ(got_stations[i].active_nanoseconds, want_stations[i].active_nanoseconds);
  }
  // Lanes can be compared only when both timelines share an axis, a first bin and a bin width, so
  // a difference in those explains one in the lanes.
  const talvane::Timeline got_line = got.timeline();
  const talvane::Timeline want_line = want.timeline();
  EXPECT_EQ(got_line.axis, want_line.axis);
  EXPECT_EQ(got_line.first_bin_start, want_line.first_bin_start);
  EXPECT_EQ(got_line.bin_width, want_line.bin_width);
  EXPECT_EQ(got_line.lanes, want_line.lanes);
}

// Entries whose timestamps cannot be read, and stations written with escapes
// (the canonical text keeps some, the rewriter's path others).
std::vector<std::string> untimed_entries(std::size_t count) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(R"({"id":"u)" + std::to_string(i) + R"(", "timestamp": "yesterday", "station": "ink\u00e9)" +
                      std::to_string(i % 3) + R"(\n", "action_type":"stroke"})");
  }
  return entries;
}

TEST(ProfileOfThePass, IsTheSameOnAnyThreadsAndBlockSizeAsEntriesFedInOrder) {
  std::vector<std::string> timed;
  for (std::uint64_t i = 0; i < 3000; ++i) timed.push_back(tools::realistic_entry(i, 4));
  // Timed entries, then untimed ones with no station, then more timed ones out of order.
  std::vector<std::string> mixed = timed;
  // Keeps entries 0 to 999. After them come x1, whose month is 13, and 200 entries running
  // backwards from 2999 to 2800, which makes 1201 in all.
  mixed.resize(1000);
  mixed.push_back(R"({"id":"x1","timestamp":"2024-13-01T00:00:00Z","action_type":"undo"})");
  for (std::uint64_t i = 0; i < 200; ++i) mixed.push_back(tools::realistic_entry(2999 - i, 5));

  const tools::EvidenceSet valid = tools::make_evidence(timed, "asset");
  const tools::EvidenceSet untimed = tools::make_evidence(untimed_entries(500), "asset");
  const tools::EvidenceSet out_of_order = tools::make_evidence(mixed, "asset");
  const struct {
    const char* description;
    std::string log;
    std::vector<std::size_t> block_targets;
  } cases[] = {
      {"timed, intact", valid.log, {1, 4000, 64 << 10}},
      {"a break in the first entry", tools::with_station_changed(valid.log, 0), {1, 4000, 64 << 10}},
      {"a break deep in the log", tools::with_station_changed(valid.log, 2345), {1, 4000, 64 << 10}},
      {"timestamps out of order and unreadable", out_of_order.log, {1, 4000, 64 << 10}},
      // On the entry axis a block's bins are exact while it holds fewer than
      // WorkProfile::kBins entries.
      {"no readable timestamp", untimed.log, {1, 2000}},
      {"no readable timestamp, broken", tools::with_station_changed(untimed.log, 321), {1, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    WorkProfile held;
    talvane::VerifyOptions options;
    options.profile = &held;
    // One manifest serves all the logs, also those built from other entries: ok() tells that the
    // inputs could be loaded, and a mismatch with the manifest shows in the checks, which are not
    // asserted here.
    const auto verified = talvane::verify_evidence(valid.manifest, c.log, "asset", options);
    ASSERT_TRUE(verified.ok());
    // The reference takes the break's place from these findings, so the pipeline's own break_entry
    // is compared separately below.
    const WorkProfile want = fed_in_order(c.log, verified->log);
    expect_same(held, want);
    for (unsigned workers : {0U, 1U, 3U}) {
      for (std::size_t block_target : c.block_targets) {
        SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block_target << " bytes");
        WorkProfile profile;
        // Each pair of settings gets a new pass and an empty profile: nine pairs where a case
        // lists three block sizes, six where it lists two. Findings and profile are read after
        // finish().
        talvane::detail::LogPipeline pass(valid.fields.chain_root, workers, block_target, &profile);
        pass.feed(c.log);
        pass.finish();
        EXPECT_EQ(pass.findings().break_entry, verified->log.break_entry);
        expect_same(profile, want);
      }
    }
  }
}

}  // namespace
