/*
 * Collects request figures in atomic counters and writes them out as text on demand. Request
 * threads add without a lock, and exposition loads each counter separately, so one text is not a
 * snapshot of a single moment. Relaxed order is enough because no other data is published through
 * the counters.
 */
#include "serve/metrics.hpp"

#include <cstdio>

namespace talvane::serve {
namespace {

// 17 significant digits let a double be read back exactly; counts above 2^53 may already have been
// rounded on becoming a double.
void append_sample(std::string& out, const std::string& name, double value) {
  char text[64];
  std::snprintf(text, sizeof text, " %.17g\n", value);
  out += name;
  out += text;
}

}  // namespace

void Metrics::observe_request(double seconds) noexcept {
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    // Only the first bucket that fits is raised: 0.03 s goes to the 0.05 one. Above 10 s none is,
    // and the request shows only in the total.
    if (seconds <= kBuckets[i]) {
      buckets_[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  requests_.fetch_add(1, std::memory_order_relaxed);
  // Kept as whole microseconds so that an integer add suffices: 0.03 s adds about 30000, and
  // exposition divides by 1e6 again.
  duration_microseconds_.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

std::string Metrics::exposition(const std::vector<std::pair<std::string, std::uint64_t>>& sets_by_verdict) const {
  std::string out;
  out += "# HELP talvane_sets Sets kept, by their current verdict.\n# TYPE talvane_sets gauge\n";
  for (const auto& [verdict, count] : sets_by_verdict) {
    append_sample(out, "talvane_sets{verdict=\"" + verdict + "\"}", static_cast<double>(count));
  }
  out +=
      "# HELP talvane_request_duration_seconds Time from a request's start to its answer.\n"
      "# TYPE talvane_request_duration_seconds histogram\n";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    // The format wants each bucket to include the smaller ones: 2 requests in the first and 1 in
    // the second are written as 2 and 3.
    cumulative += buckets_[i].load(std::memory_order_relaxed);
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", kBuckets[i]);
    append_sample(out, std::string("talvane_request_duration_seconds_bucket{le=\"") + bound + "\"}",
                  static_cast<double>(cumulative));
  }
  // Loaded once, so the +Inf bucket and the count agree even while requests finish.
  const auto requests = static_cast<double>(requests_.load(std::memory_order_relaxed));
  append_sample(out, "talvane_request_duration_seconds_bucket{le=\"+Inf\"}", requests);
  append_sample(out, "talvane_request_duration_seconds_sum",
                static_cast<double>(duration_microseconds_.load(std::memory_order_relaxed)) / 1e6);
  append_sample(out, "talvane_request_duration_seconds_count", requests);
  out += "# HELP talvane_received_bytes_total Request body bytes received.\n# TYPE talvane_received_bytes_total counter\n";
  append_sample(out, "talvane_received_bytes_total",
                static_cast<double>(received_bytes_.load(std::memory_order_relaxed)));
  out +=
      "# HELP talvane_verifications_in_progress Sets being verified now.\n"
      "# TYPE talvane_verifications_in_progress gauge\n";
  append_sample(out, "talvane_verifications_in_progress",
                static_cast<double>(verifying_.load(std::memory_order_relaxed)));
  return out;
}

}  // namespace talvane::serve
