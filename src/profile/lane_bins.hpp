// Counts per bin and per lane over an axis whose range is not known in advance.
//
// A bin covers `width` units of the axis and bins are aligned to multiples of
// their width from 0, the width always a power of two. While every count fits
// in kBins bins the width stays; when a position falls beyond them, the width
// doubles (pairs of bins merge) until the range fits again. Because bins are
// aligned, a coarser bin always holds whole finer ones: counts from bins of
// any width are added into these exactly, and the result never depends on the
// order the counts arrived in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvane::detail {

/// floor(value / divisor) for a positive divisor.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) noexcept {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

class LaneBins {
 public:
  static constexpr std::size_t kBins = 128;
  using Lane = std::array<std::uint64_t, kBins>;

  /// Adds `count` at `position` of the axis, in `lane`.
  void add(std::size_t lane, std::int64_t position, std::uint64_t count = 1);
  /// Adds every count of `other`, its lane i into lane `lane_of[i]`, each bin
  /// at the position where it starts moved by `shift`: exact when `shift` is 0.
  void add_all(const LaneBins& other, std::span<const std::size_t> lane_of, std::int64_t shift);
  void clear() noexcept;

  [[nodiscard]] bool empty() const noexcept { return empty_; }
  [[nodiscard]] std::int64_t width() const noexcept { return width_; }
  /// The bins from the first to the last one holding a count.
  [[nodiscard]] std::size_t used_bins() const noexcept {
    return empty_ ? 0 : static_cast<std::size_t>(high_ - low_ + 1);
  }
  /// Where the first used bin starts on the axis.
  [[nodiscard]] std::int64_t first_start() const noexcept { return low_ * width_; }
  /// The count of used bin `bin` in `lane` (0 for a lane never added to).
  [[nodiscard]] std::uint64_t count(std::size_t lane, std::size_t bin) const noexcept;

 private:
  // Makes bin index `bin` (at the present width) one of the stored bins.
  void make_room(std::int64_t bin);
  void double_width();

  std::int64_t width_ = 1;
  std::int64_t first_ = 0;            // bin index of each lane's element 0
  std::int64_t low_ = 0, high_ = 0;   // the first and last bin indexes holding a count
  bool empty_ = true;
  std::vector<Lane> lanes_;
};

}  // namespace talvane::detail
