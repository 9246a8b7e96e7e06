/*
 * All lanes share one window of kBins bins starting at first_, and low_ to high_ is the used part
 * of it. add has make_room bring a bin inside the window, which slides it while the used range
 * fits and otherwise calls double_width first. add_all replays another object's bins through add.
 */
#include "profile/lane_bins.hpp"

#include <algorithm>
#include <cassert>

namespace talvane::detail {

namespace {
constexpr auto kBinCount = static_cast<std::int64_t>(LaneBins::kBins);
}  // namespace

void LaneBins::add(std::size_t lane, std::int64_t position, std::uint64_t count) {
  const std::int64_t bin = floor_div(position, width_);
  make_room(bin);
  const std::int64_t stored = floor_div(position, width_);  // the width may have grown
  if (lane >= lanes_.size()) lanes_.resize(lane + 1, Lane{});
  lanes_[lane][static_cast<std::size_t>(stored - first_)] += count;
}

void LaneBins::make_room(std::int64_t bin) {
  if (empty_) {
    empty_ = false;
    first_ = low_ = high_ = bin;
    return;
  }
  for (;;) {
    if (bin >= first_ && bin < first_ + kBinCount) break;
    const std::int64_t low = std::min(low_, bin);
    const std::int64_t high = std::max(high_, bin);
    // With width 1 and a count at 1000, position 1128 gives 1128 - 1000 = 128 and does not fit;
    // one doubling makes the range 500 to 564, which does.
    if (high - low < kBinCount) {
      // The range fits at this width: move the stored bins so that it does.
      const std::int64_t first = bin < first_ ? low : high - kBinCount + 1;
      // The new window still covers low_ to high_, so the elements that slide off either end hold
      // no counts.
      const std::int64_t move = first_ - first;  // positive: counts move to higher elements
      for (Lane& lane : lanes_) {
        if (move > 0) {
          std::move_backward(lane.begin(), lane.end() - move, lane.end());
          std::fill(lane.begin(), lane.begin() + move, 0);
        } else {
          std::move(lane.begin() - move, lane.end(), lane.begin());
          std::fill(lane.end() + move, lane.end(), 0);
        }
      }
      first_ = first;
      break;
    }
    double_width();
    bin = floor_div(bin, 2);
  }
  low_ = std::min(low_, bin);
  high_ = std::max(high_, bin);
}

void LaneBins::double_width() {
  const std::int64_t first = floor_div(low_, 2);
  for (Lane& lane : lanes_) {
    Lane merged{};
    for (std::int64_t bin = low_; bin <= high_; ++bin) {
      // Rounding down puts bins -2 and -1 together in -1; plain division would put -1 into 0.
      merged[static_cast<std::size_t>(floor_div(bin, 2) - first)] += lane[static_cast<std::size_t>(bin - first_)];
    }
    lane = merged;
  }
  width_ *= 2;
  // Set after the loop, which indexes the lanes by the old first_.
  first_ = first;
  low_ = floor_div(low_, 2);
  high_ = floor_div(high_, 2);
}

void LaneBins::add_all(const LaneBins& other, std::span<const std::size_t> lane_of, std::int64_t shift) {
  if (other.empty_) return;
  assert(lane_of.size() >= other.lanes_.size() && "every lane of the other bins has a place here");
  // A bin of `other` must fall whole into one of these, so these are made at
  // least as wide first.
  while (width_ < other.width_) {
    if (empty_) {
      width_ = other.width_;
    } else {
      double_width();
    }
  }
  for (std::size_t lane = 0; lane < other.lanes_.size(); ++lane) {
    for (std::int64_t bin = other.low_; bin <= other.high_; ++bin) {
      const std::uint64_t n = other.lanes_[lane][static_cast<std::size_t>(bin - other.first_)];
      // All n counts go in at their bin's moved start: with width 4 and shift 3, bin 0 lands at 3,
      // though its counts may belong as far as 6.
      if (n != 0) add(lane_of[lane], bin * other.width_ + shift, n);
    }
  }
}

void LaneBins::clear() noexcept {
  width_ = 1;
  first_ = low_ = high_ = 0;
  empty_ = true;
  lanes_.clear();  // their room stays reserved
}

std::uint64_t LaneBins::count(std::size_t lane, std::size_t bin) const noexcept {
  if (lane >= lanes_.size() || bin >= used_bins()) return 0;
  // The caller's bin counts from low_, the lane's elements from first_.
  return lanes_[lane][static_cast<std::size_t>(low_ - first_) + bin];
}

}  // namespace talvane::detail
