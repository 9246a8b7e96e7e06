// The service's figures for a monitoring system, in Prometheus' text format:
// how long requests take (a histogram), the bytes received, the verifications
// running now, and, read from the store when asked, the sets by verdict.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvane::serve {

/// Counters that many request threads add to at once.
class Metrics {
 public:
  /// The upper bounds of the duration histogram's buckets, in seconds.
  static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  /// Counts one request that took `seconds`.
  void observe_request(double seconds) noexcept;
  /// Counts request body bytes received.
  void add_received(std::uint64_t bytes) noexcept { received_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  /// A verification starts or ends.
  void verification_started() noexcept { verifying_.fetch_add(1, std::memory_order_relaxed); }
  void verification_ended() noexcept { verifying_.fetch_sub(1, std::memory_order_relaxed); }

  /// The exposition text, with `sets_by_verdict` (verdict, count) from the store.
  [[nodiscard]] std::string exposition(const std::vector<std::pair<std::string, std::uint64_t>>& sets_by_verdict) const;

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets.size()> buckets_{};  // not cumulative; summed when written
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> duration_microseconds_{0};
  std::atomic<std::uint64_t> received_bytes_{0};
  std::atomic<std::int64_t> verifying_{0};
};

}  // namespace talvane::serve
