// The figures that depend on the order of the timestamps in the log: sittings,
// the busiest minute, entries out of time order.
//
// Each is gathered over the readable timestamps of a stretch of the log so
// that two stretches, the earlier and the later, join into the figures of
// both: only the ends of a stretch touch its neighbour (the pause between
// them, a minute that runs on across them).
#pragma once

#include <algorithm>
#include <cstdint>

#include "profile/lane_bins.hpp"
#include "talvane/profile.hpp"

namespace talvane::detail {

/// Actions in a row whose timestamps fall in one clock minute.
struct MinuteRun {
  std::int64_t minute = 0;  // minutes since 1970-01-01T00:00Z
  std::uint64_t actions = 0;
};

class TimeSequence {
 public:
  /// Adds the next readable timestamp of the log.
  void add(Instant time) noexcept {
    TimeSequence one;
    one.any_ = true;
    one.first_ = one.last_ = one.earliest_ = one.latest_ = time;
    one.lead_ = one.trail_ = {floor_div(time.seconds, 60), 1};
    one.busiest_ = 1;
    one.one_run_ = true;
    append(one);
  }

  /// Adds the timestamps of `later`, which follow these in the log.
  void append(const TimeSequence& later) noexcept {
    if (!later.any_) return;
    if (!any_) {
      *this = later;
      return;
    }
    if (later.first_ < last_) ++out_of_order_;
    if (nanoseconds_between(last_, later.first_) > std::uint64_t{WorkProfile::kSittingGapSeconds} * 1'000'000'000) {
      ++pauses_;
    }
    out_of_order_ += later.out_of_order_;
    pauses_ += later.pauses_;
    busiest_ = std::max(busiest_, later.busiest_);
    const bool joined = trail_.minute == later.lead_.minute;
    if (joined) {
      const std::uint64_t run = trail_.actions + later.lead_.actions;
      busiest_ = std::max(busiest_, run);
      if (one_run_) lead_.actions = run;
      trail_ = later.one_run_ ? MinuteRun{trail_.minute, run} : later.trail_;
    } else {
      trail_ = later.trail_;
    }
    one_run_ = one_run_ && later.one_run_ && joined;
    last_ = later.last_;
    earliest_ = std::min(earliest_, later.earliest_);
    latest_ = std::max(latest_, later.latest_);
  }

  [[nodiscard]] bool any() const noexcept { return any_; }
  [[nodiscard]] Instant first() const noexcept { return first_; }
  [[nodiscard]] Instant last() const noexcept { return last_; }
  [[nodiscard]] Instant earliest() const noexcept { return earliest_; }
  [[nodiscard]] Instant latest() const noexcept { return latest_; }
  [[nodiscard]] std::uint64_t sittings() const noexcept { return any_ ? pauses_ + 1 : 0; }
  [[nodiscard]] std::uint64_t busiest_minute() const noexcept { return busiest_; }
  [[nodiscard]] std::uint64_t out_of_order() const noexcept { return out_of_order_; }

 private:
  bool any_ = false;
  Instant first_, last_;         // in log order
  Instant earliest_, latest_;    // in time
  MinuteRun lead_, trail_;       // the runs at the start and at the end
  bool one_run_ = false;         // every timestamp in one minute: lead_ and trail_ are one run
  std::uint64_t busiest_ = 0;    // the longest run
  std::uint64_t pauses_ = 0;     // pauses longer than a sitting's gap
  std::uint64_t out_of_order_ = 0;
};

}  // namespace talvane::detail
