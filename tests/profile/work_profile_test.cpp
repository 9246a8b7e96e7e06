// The work profile: its figures on small logs whose answers are known, its
// bins as the range grows, the stations beyond the named ones, and blocks
// profiled apart and appended in log order against one profile fed in order.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "talvane/profile.hpp"

namespace {

using talvane::StationFigures;
using talvane::Timeline;
using talvane::TimelineAxis;
using talvane::WorkProfile;

struct Entry {
  std::string timestamp;
  std::string station;
};

// "2024-03-14T09:MM:SS.fffZ" for a number of milliseconds after 09:00.
std::string at(std::int64_t milliseconds) {
  const std::int64_t seconds = 9 * 3600 + milliseconds / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "2024-03-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(14 + seconds / 86'400),
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), static_cast<int>(milliseconds % 1000));
  return text;
}

constexpr std::int64_t kMinute = 60'000;  // in milliseconds
constexpr std::uint64_t kSecond = 1'000'000'000;  // in nanoseconds

WorkProfile fed(const std::vector<Entry>& entries) {
  WorkProfile profile;
  for (const Entry& entry : entries) profile.add_entry(entry.timestamp, entry.station);
  return profile;
}

// The entries in blocks of `block` entries, each profiled apart, appended in order.
WorkProfile fed_in_blocks(const std::vector<Entry>& entries, std::size_t block) {
  WorkProfile whole, part;
  for (std::size_t start = 0; start < entries.size(); start += block) {
    part.clear();
    for (std::size_t i = start; i < std::min(entries.size(), start + block); ++i) {
      part.add_entry(entries[i].timestamp, entries[i].station);
    }
    whole.append(part);
  }
  return whole;
}

std::uint64_t lane_total(const Timeline& timeline, std::size_t lane) {
  return std::accumulate(timeline.lanes[lane].begin(), timeline.lanes[lane].end(), std::uint64_t{0});
}

TEST(WorkProfile, FiguresOfALogInTimeOrder) {
  const std::vector<Entry> entries = {
      {at(0), "sketch"},
      {at(2'000), "ink"},
      {at(3'000), "sketch"},                 // sketch's first action counts 2 s, ink's 1 s
      {at(10 * kMinute), "ink"},             // sketch: a 9 min 57 s pause counts 5 min
      {at(10 * kMinute + 500), "ink"},
      {at(10 * kMinute + 59'999), "ink"},    // three in the minute 09:10
      {at(11 * kMinute), "colour"},
      {at(41 * kMinute), "colour"},          // exactly 30 minutes: the same sitting
      {at(71 * kMinute + 1), "colour"},      // 30 minutes and 1 ms: a second sitting
  };
  const WorkProfile profile = fed(entries);
  EXPECT_EQ(profile.entries(), 9u);
  EXPECT_EQ(profile.unreadable_timestamps(), 0u);
  EXPECT_EQ(profile.sittings(), 2u);
  EXPECT_EQ(profile.busiest_minute_actions(), 3u);
  EXPECT_EQ(profile.out_of_order(), 0u);
  EXPECT_EQ(profile.earliest(), talvane::read_timestamp(at(0)));
  EXPECT_EQ(profile.latest(), talvane::read_timestamp(at(71 * kMinute + 1)));

  const std::vector<StationFigures> stations = profile.stations();
  ASSERT_EQ(stations.size(), 3u);
  EXPECT_EQ(stations[0].name, "sketch");
  EXPECT_EQ(stations[1].name, "ink");
  EXPECT_EQ(stations[2].name, "colour");
  EXPECT_EQ(stations[0].actions, 2u);
  EXPECT_EQ(stations[1].actions, 4u);
  EXPECT_EQ(stations[2].actions, 3u);
  EXPECT_EQ(stations[0].active_nanoseconds, 2 * kSecond + 300 * kSecond);
  // 1 s, 0.5 s, 59.499 s, 0.001 s; the last action of the log counts nothing.
  EXPECT_EQ(stations[1].active_nanoseconds, kSecond + kSecond / 2 + 59'499'000'000u + 1'000'000u);
  EXPECT_EQ(stations[2].active_nanoseconds, 600 * kSecond);
}

TEST(WorkProfile, EntriesOutOfTimeOrderAndUnreadableTimestamps) {
  const std::vector<Entry> entries = {
      {at(5 * kMinute), "a"},
      {"yesterday", "a"},               // unreadable: skipped by the order figures
      {at(4 * kMinute), "a"},           // earlier than the readable one before it
      {at(6 * kMinute), "b"},
      {"", "b"},
      {at(6 * kMinute + 1'000), "b"},
      {at(2 * kMinute), "a"},           // earlier again
  };
  const WorkProfile profile = fed(entries);
  EXPECT_EQ(profile.unreadable_timestamps(), 2u);
  EXPECT_EQ(profile.out_of_order(), 2u);
  EXPECT_EQ(profile.earliest(), talvane::read_timestamp(at(2 * kMinute)));
  EXPECT_EQ(profile.latest(), talvane::read_timestamp(at(6 * kMinute + 1'000)));
  EXPECT_EQ(profile.sittings(), 1u);
  // The stations count every entry; the timeline only the readable ones.
  EXPECT_EQ(profile.stations()[0].actions, 4u);
  const Timeline timeline = profile.timeline();
  EXPECT_EQ(timeline.axis, TimelineAxis::Time);
  EXPECT_EQ(lane_total(timeline, 0), 3u);
  EXPECT_EQ(lane_total(timeline, 1), 2u);
}

TEST(WorkProfile, BinsDoubleTheirWidthAsTheRangeGrows) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> seconds;  // after 2024-03-14T09:00:00Z, in log order
    std::uint64_t width;
    std::int64_t first_offset;          // the first bin's start, after 09:00:00
    std::size_t bins;
  };
  const Case cases[] = {
      {"one action", {0}, 1, 0, 1},
      {"within the bins", {0, 127}, 1, 0, 128},
      {"one past them", {0, 128}, 2, 0, 65},
      {"a long range", {0, 1'000}, 8, 0, 126},
      {"growing to the left", {1'000, 0, 500}, 8, 0, 126},
      {"bins aligned to their width", {3, 300}, 4, 0, 76},
      {"two days", {0, 60, 172'800}, 2'048, -1'168, 85},  // 09:00 is not on a 2048 s boundary
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (const std::int64_t s : c.seconds) entries.push_back({at(s * 1'000), "one"});
    const Timeline timeline = fed(entries).timeline();
    ASSERT_EQ(timeline.lanes.size(), 1u) << c.what;
    EXPECT_EQ(timeline.bin_width, c.width) << c.what;
    EXPECT_EQ(timeline.first_bin_start, 1'710'406'800 + c.first_offset) << c.what;
    EXPECT_EQ(timeline.lanes[0].size(), c.bins) << c.what;
    EXPECT_EQ(lane_total(timeline, 0), c.seconds.size()) << c.what;
    EXPECT_NE(timeline.lanes[0].front(), 0u) << c.what;
    EXPECT_NE(timeline.lanes[0].back(), 0u) << c.what;
  }
}

TEST(WorkProfile, NoReadableTimestampPutsEntryNumbersOnTheAxis) {
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back({"not a time", i % 3 == 0 ? "a" : "b"});
  const WorkProfile profile = fed(entries);
  EXPECT_FALSE(profile.earliest());
  EXPECT_EQ(profile.sittings(), 0u);
  const Timeline timeline = profile.timeline();
  EXPECT_EQ(timeline.axis, TimelineAxis::Entry);
  EXPECT_EQ(timeline.first_bin_start, 0);
  EXPECT_EQ(timeline.bin_width, 4u);
  ASSERT_EQ(timeline.lanes.size(), 2u);
  EXPECT_EQ(timeline.lanes[0].size(), 75u);
  EXPECT_EQ(timeline.lanes[0][0], 2u);  // entries 0 and 3
  EXPECT_EQ(timeline.lanes[1][0], 2u);  // entries 1 and 2
  EXPECT_EQ(lane_total(timeline, 0), 100u);
}

TEST(WorkProfile, StationsBeyondTheNamedOnesAreCountedTogether) {
  std::vector<Entry> entries;
  for (int round = 0; round < 2; ++round) {
    for (int s = 0; s < 30; ++s) entries.push_back({at(s * 1'000 + round * 100'000), "station " + std::to_string(s)});
  }
  for (const std::size_t block : {std::size_t{1000}, std::size_t{7}}) {
    const std::vector<StationFigures> stations = fed_in_blocks(entries, block).stations();
    ASSERT_EQ(stations.size(), WorkProfile::kNamedStations + 1) << block;
    for (std::size_t i = 0; i < WorkProfile::kNamedStations; ++i) {
      EXPECT_EQ(stations[i].name, "station " + std::to_string(i));
      EXPECT_EQ(stations[i].actions, 2u);
    }
    EXPECT_TRUE(stations.back().others);
    EXPECT_EQ(stations.back().actions, 12u);
  }
}

// A log with everything the figures look at: pauses of every length across
// sittings and days, runs in one minute, entries out of order, unreadable
// timestamps, and more stations than are named.
std::vector<Entry> varied_log(std::uint64_t seed, std::size_t count, bool timed) {
  std::mt19937_64 random(seed);
  std::vector<Entry> entries;
  std::int64_t now = 0;
  const std::int64_t steps[] = {0, 50, 900, 20'000, 4 * kMinute, 31 * kMinute, 26 * 60 * kMinute};
  for (std::size_t i = 0; i < count; ++i) {
    now += steps[random() % 7 < 5 ? random() % 4 : 4 + random() % 3];
    std::int64_t time = now;
    if (random() % 20 == 0) time -= static_cast<std::int64_t>(random() % (10 * kMinute));
    const bool readable = timed && random() % 15 != 0;
    const std::uint64_t station = random() % 4 == 0 ? random() % 40 : random() % 5;
    entries.push_back({readable ? at(time) : "?", "s" + std::to_string(station)});
  }
  return entries;
}

void expect_same(const WorkProfile& blocks, const WorkProfile& whole, const std::string& what) {
  EXPECT_EQ(blocks.entries(), whole.entries()) << what;
  EXPECT_EQ(blocks.unreadable_timestamps(), whole.unreadable_timestamps()) << what;
  EXPECT_EQ(blocks.earliest(), whole.earliest()) << what;
  EXPECT_EQ(blocks.latest(), whole.latest()) << what;
  EXPECT_EQ(blocks.sittings(), whole.sittings()) << what;
  EXPECT_EQ(blocks.busiest_minute_actions(), whole.busiest_minute_actions()) << what;
  EXPECT_EQ(blocks.out_of_order(), whole.out_of_order()) << what;
  const std::vector<StationFigures> a = blocks.stations(), b = whole.stations();
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name) << what;
    EXPECT_EQ(a[i].others, b[i].others) << what;
    EXPECT_EQ(a[i].actions, b[i].actions) << what << ", station " << i;
    EXPECT_EQ(a[i].active_nanoseconds, b[i].active_nanoseconds) << what << ", station " << i;
  }
  const Timeline x = blocks.timeline(), y = whole.timeline();
  EXPECT_EQ(x.axis, y.axis) << what;
  EXPECT_EQ(x.first_bin_start, y.first_bin_start) << what;
  EXPECT_EQ(x.bin_width, y.bin_width) << what;
  EXPECT_EQ(x.lanes, y.lanes) << what;
}

TEST(WorkProfile, BlocksAppendedInOrderEqualOneFeed) {
  for (const bool timed : {true, false}) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      const std::vector<Entry> entries = varied_log(seed, 3'000, timed);
      const WorkProfile whole = fed(entries);
      // Blocks of fewer than kBins entries, so that even the entry axis is exact.
      for (const std::size_t block : {1, 2, 61, 127}) {
        expect_same(fed_in_blocks(entries, block), whole,
                    "seed " + std::to_string(seed) + ", blocks of " + std::to_string(block) +
                        (timed ? "" : ", no timestamps"));
      }
    }
  }
  // Larger blocks: everything but the entry axis, which a timed log does not show.
  const std::vector<Entry> entries = varied_log(7, 20'000, true);
  expect_same(fed_in_blocks(entries, 4'000), fed(entries), "blocks of 4000");
}

TEST(WorkProfile, ABreakNotedInALaterBlockKeepsItsPlaceInTheLog) {
  WorkProfile whole, part;
  for (int i = 0; i < 10; ++i) whole.add_entry(at(i * 1'000), "a");
  part.add_entry(at(20'000), "a");
  part.add_entry(at(21'000), "a");
  part.note_break(1, at(21'000));
  whole.append(part);
  EXPECT_EQ(whole.break_entry(), 11u);
  EXPECT_EQ(whole.break_time(), talvane::read_timestamp(at(21'000)));
}

}  // namespace
