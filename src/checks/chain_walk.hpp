// The walk along the evidence chain, here or on a thread of its own.
//
// Each entry's link is the digest text of the link before it followed by
// five of the entry's texts; the walk stops at the first entry whose stored
// link differs, and the link computed there stays the last one. Only the
// link before decides the next, so the walk runs apart from the reading of
// the log: with a thread, each entry's texts are copied into a batch and
// walked there, and the reader learns of a break a little late (it only
// saves copying entries the walk would skip).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/batch_worker.hpp"
#include "talvane/digest.hpp"

namespace talvane::detail {

/// What the chain walk reads of an entry: its four texts, the canonical text
/// of its params and its stored link.
struct ChainTexts {
  std::string_view id, timestamp, station, action_type, params, hash;
};

/// Where the chain walk ended.
struct ChainOutcome {
  bool intact = true;
  std::string break_id;
  std::uint64_t break_entry = 0;
  std::uint64_t break_line = 0;
  std::string break_recorded;
  std::string last_link;  // the chain root, the last link, or the link computed where it broke
};

class ChainWalk {
 public:
  /// A walk from `chain_root`, on a thread of its own when `own_thread`.
  ChainWalk(std::string_view chain_root, bool own_thread);

  /// Takes the step of entry `entry` (0-based), found on log line `line`.
  void add(const ChainTexts& texts, std::uint64_t entry, std::uint64_t line);

  /// True once the walk is known to have stopped at a break (on a thread,
  /// known after the walk reached it); later entries need not be added.
  [[nodiscard]] bool known_broken() const noexcept { return broken_.load(std::memory_order_relaxed); }

  /// Where the walk ended, after every entry added; call once.
  [[nodiscard]] ChainOutcome finish();

 private:
  // One entry's step, on whichever thread walks, once link_text_ holds the
  // link before and the entry's texts.
  void step(std::string_view id, std::string_view hash, std::uint64_t entry, std::uint64_t line);
  // Walks the entries packed into a batch.
  void walk_batch(std::string_view batch);

  std::string chain_root_;
  DigestHex current_{};
  bool started_ = false;  // false until the first link is computed
  std::string link_text_;  // reused buffer for a link text
  ChainOutcome outcome_;
  std::atomic<bool> broken_{false};
  std::string batch_;  // entries packed for the thread, not yet handed over
  BatchWorker worker_;  // last: its thread stops before the state it uses goes
};

}  // namespace talvane::detail
