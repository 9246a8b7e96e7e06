// The work profile: stations as lanes, two sets of bins (over time and over
// entry indexes) and the figures over the timestamps in log order.
//
// A profile keeps more stations by name than it shows (kTrackedStations), so
// that blocks profiled apart still name the first kNamedStations of the
// whole log after they are appended: a later block cannot know which of its
// stations the blocks before it already named.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/lane_bins.hpp"
#include "profile/time_sequence.hpp"
#include "talvane/profile.hpp"

namespace talvane {

namespace detail {

namespace {
constexpr std::size_t kTrackedStations = 64;
constexpr std::uint64_t kActiveCapNanoseconds = std::uint64_t{WorkProfile::kActiveCapSeconds} * 1'000'000'000;
}  // namespace

struct StationLane {
  std::string name;
  bool others = false;
  std::uint64_t actions = 0;
  std::uint64_t active_nanoseconds = 0;
};

struct ProfileState {
  std::uint64_t entries = 0;
  std::uint64_t unreadable = 0;
  std::vector<StationLane> lanes;  // named ones in order of first use, then the others' lane
  std::size_t last_lane = 0;       // the lane of the entry added last, tried first
  LaneBins time_bins;              // positions: seconds since 1970
  LaneBins entry_bins;             // positions: entry indexes
  TimeSequence sequence;
  std::size_t last_timed_lane = 0;  // the lane of the last readable timestamp's entry
  std::optional<std::uint64_t> break_entry;
  std::optional<Instant> break_time;
  std::vector<std::size_t> lane_of;  // append's map from the later profile's lanes, kept for its storage

  std::size_t lane_named(std::string_view station) {
    if (last_lane < lanes.size() && !lanes[last_lane].others && lanes[last_lane].name == station) return last_lane;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      if (!lanes[i].others && lanes[i].name == station) return last_lane = i;
    }
    if (lanes.size() < kTrackedStations) {
      lanes.push_back({std::string(station), false, 0, 0});
      return last_lane = lanes.size() - 1;
    }
    return last_lane = others_lane();
  }

  std::size_t others_lane() {
    if (lanes.empty() || !lanes.back().others) lanes.push_back({{}, true, 0, 0});
    return lanes.size() - 1;
  }

  // Credits the pause before `time` to the station of the readable timestamp before it.
  void credit_pause(Instant time) {
    if (!sequence.any()) return;
    lanes[last_timed_lane].active_nanoseconds +=
        std::min(nanoseconds_between(sequence.last(), time), kActiveCapNanoseconds);
  }
};

}  // namespace detail

WorkProfile::WorkProfile() : state_(std::make_unique<detail::ProfileState>()) {}
WorkProfile::WorkProfile(WorkProfile&&) noexcept = default;
WorkProfile& WorkProfile::operator=(WorkProfile&&) noexcept = default;
WorkProfile::~WorkProfile() = default;

void WorkProfile::add_entry(std::string_view timestamp, std::string_view station) {
  detail::ProfileState& s = *state_;
  const std::size_t lane = s.lane_named(station);
  ++s.lanes[lane].actions;
  s.entry_bins.add(lane, static_cast<std::int64_t>(s.entries));
  ++s.entries;
  const std::optional<Instant> time = read_timestamp(timestamp);
  if (!time) {
    ++s.unreadable;
    return;
  }
  s.time_bins.add(lane, time->seconds);
  s.credit_pause(*time);
  s.sequence.add(*time);
  s.last_timed_lane = lane;
}

void WorkProfile::append(const WorkProfile& later) {
  detail::ProfileState& s = *state_;
  const detail::ProfileState& l = *later.state_;
  s.lane_of.clear();
  for (const detail::StationLane& lane : l.lanes) {
    const std::size_t into = lane.others ? s.others_lane() : s.lane_named(lane.name);
    s.lanes[into].actions += lane.actions;
    s.lanes[into].active_nanoseconds += lane.active_nanoseconds;
    s.lane_of.push_back(into);
  }
  s.entry_bins.add_all(l.entry_bins, s.lane_of, static_cast<std::int64_t>(s.entries));
  s.time_bins.add_all(l.time_bins, s.lane_of, 0);
  if (l.sequence.any()) {
    s.credit_pause(l.sequence.first());
    s.sequence.append(l.sequence);
    s.last_timed_lane = s.lane_of[l.last_timed_lane];
  }
  if (l.break_entry && !s.break_entry) {
    s.break_entry = s.entries + *l.break_entry;
    s.break_time = l.break_time;
  }
  s.entries += l.entries;
  s.unreadable += l.unreadable;
}

void WorkProfile::note_break(std::uint64_t entry, std::string_view timestamp) {
  state_->break_entry = entry;
  state_->break_time = read_timestamp(timestamp);
}

void WorkProfile::clear() noexcept {
  detail::ProfileState& s = *state_;
  s.entries = s.unreadable = 0;
  s.lanes.clear();
  s.last_lane = s.last_timed_lane = 0;
  s.time_bins.clear();
  s.entry_bins.clear();
  s.sequence = {};
  s.break_entry.reset();
  s.break_time.reset();
}

std::uint64_t WorkProfile::entries() const noexcept { return state_->entries; }
std::uint64_t WorkProfile::unreadable_timestamps() const noexcept { return state_->unreadable; }
std::uint64_t WorkProfile::sittings() const noexcept { return state_->sequence.sittings(); }
std::uint64_t WorkProfile::busiest_minute_actions() const noexcept { return state_->sequence.busiest_minute(); }
std::uint64_t WorkProfile::out_of_order() const noexcept { return state_->sequence.out_of_order(); }
std::optional<std::uint64_t> WorkProfile::break_entry() const noexcept { return state_->break_entry; }
std::optional<Instant> WorkProfile::break_time() const noexcept { return state_->break_time; }

std::optional<Instant> WorkProfile::earliest() const noexcept {
  if (!state_->sequence.any()) return std::nullopt;
  return state_->sequence.earliest();
}

std::optional<Instant> WorkProfile::latest() const noexcept {
  if (!state_->sequence.any()) return std::nullopt;
  return state_->sequence.latest();
}

namespace {

// The shown row of each lane: the first kNamedStations named lanes keep
// their own, every other lane goes to the others' row after them.
std::vector<std::size_t> shown_rows(const std::vector<detail::StationLane>& lanes, std::size_t& rows) {
  std::vector<std::size_t> row_of(lanes.size());
  std::size_t named = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!lanes[i].others && named < WorkProfile::kNamedStations) row_of[i] = named++;
  }
  rows = named;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (lanes[i].others || i >= named) row_of[i] = named, rows = named + 1;
  }
  return row_of;
}

}  // namespace

std::vector<StationFigures> WorkProfile::stations() const {
  std::size_t rows = 0;
  const std::vector<std::size_t> row_of = shown_rows(state_->lanes, rows);
  std::vector<StationFigures> shown(rows);
  for (std::size_t i = 0; i < state_->lanes.size(); ++i) {
    const detail::StationLane& lane = state_->lanes[i];
    StationFigures& row = shown[row_of[i]];
    if (row_of[i] < WorkProfile::kNamedStations && !lane.others) {
      row.name = lane.name;
    } else {
      row.others = true;
    }
    row.actions += lane.actions;
    row.active_nanoseconds += lane.active_nanoseconds;
  }
  return shown;
}

Timeline WorkProfile::timeline() const {
  const bool timed = state_->sequence.any();
  const detail::LaneBins& bins = timed ? state_->time_bins : state_->entry_bins;
  std::size_t rows = 0;
  const std::vector<std::size_t> row_of = shown_rows(state_->lanes, rows);
  Timeline timeline;
  timeline.axis = timed ? TimelineAxis::Time : TimelineAxis::Entry;
  timeline.first_bin_start = bins.first_start();
  timeline.bin_width = static_cast<std::uint64_t>(bins.width());
  timeline.lanes.assign(rows, std::vector<std::uint64_t>(bins.used_bins(), 0));
  for (std::size_t i = 0; i < state_->lanes.size(); ++i) {
    for (std::size_t bin = 0; bin < bins.used_bins(); ++bin) timeline.lanes[row_of[i]][bin] += bins.count(i, bin);
  }
  return timeline;
}

}  // namespace talvane
