// The action log pass of a verification: lines in blocks, on several threads.
//
// The log arrives in pieces cut anywhere; it is gathered into blocks of whole
// lines (only a line longer than a block makes one larger, so memory stays
// bounded by the longest line). Each block is split into lines, checked and
// read by the per-entry step (checks/block_checker.hpp), on whichever worker
// thread is free, and the blocks are then taken in log order by the ordered
// step (checks/log_order.hpp), on whichever worker finished the oldest. A few
// blocks are in hand at a time, so memory stays constant however long the
// log. Without workers, both steps run on the caller's thread as each block
// fills: the same steps in the same order, which tests hold to the same findings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/log_order.hpp"
#include "talvane/checks.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

struct LineBlock;
class BlockWork;

class LogPipeline {
 public:
  /// Blocks are cut after the last line feed once they hold this many bytes:
  /// enough that handing one over costs nothing next to its work, few enough
  /// that the blocks in hand stay a few megabytes.
  static constexpr std::size_t kBlockTarget = std::size_t{512} << 10;

  /// A pass from `chain_root` with `workers` threads of its own (0: on the
  /// caller's thread), in blocks of about `block_target` bytes.
  LogPipeline(std::string_view chain_root, unsigned workers, std::size_t block_target = kBlockTarget);
  LogPipeline(const LogPipeline&) = delete;
  LogPipeline& operator=(const LogPipeline&) = delete;
  ~LogPipeline();

  /// Takes the next piece of the log.
  void feed(std::string_view piece);
  /// Where the next bytes of the log may be read into: empty once room could
  /// not be reserved (the rest of the log is then ignored); then filled().
  [[nodiscard]] std::span<char> room();
  /// The next `count` bytes of the log were read into room().
  void filled(std::size_t count);
  /// Ends the log (its unterminated last line is a line) and waits for every block.
  void finish();

  /// Room for a block could not be reserved; the rest of the log was ignored.
  [[nodiscard]] bool out_of_memory() const noexcept { return out_of_memory_ || worker_out_of_memory_; }
  /// Some line was not valid UTF-8.
  [[nodiscard]] bool invalid_utf8() const noexcept { return invalid_utf8_; }
  /// The error of the first line, in log order, that is not one JSON text.
  [[nodiscard]] const std::optional<JsonError>& invalid_entry() const noexcept { return invalid_entry_; }
  /// The findings over every entry, after finish(); call once.
  [[nodiscard]] LogFindings findings() { return order_.finish(); }

 private:
  void submit(std::unique_ptr<LineBlock> block);
  void run_worker();
  void order_ready_blocks(std::unique_lock<std::mutex>& lock);
  void take_in_order(LineBlock& block);
  [[nodiscard]] std::unique_ptr<LineBlock> spare_block();

  LogOrder order_;
  std::unique_ptr<LineBlock> filling_;  // the block the pieces go into
  std::uint64_t line_base_ = 0;         // lines of the blocks taken in order
  bool out_of_memory_ = false;
  bool invalid_utf8_ = false;
  std::optional<JsonError> invalid_entry_;

  // Without workers, the caller's own tools.
  std::unique_ptr<BlockWork> own_work_;

  std::mutex mutex_;
  std::condition_variable has_work_;  // workers wait here for a block
  std::condition_variable has_room_;  // the caller waits here for room, or for the end
  std::deque<LineBlock*> waiting_;    // submitted, not yet taken by a worker
  std::deque<std::unique_ptr<LineBlock>> in_hand_;  // every block not yet ordered, in log order
  std::vector<std::unique_ptr<LineBlock>> spare_;
  std::size_t block_target_;
  std::size_t max_in_hand_ = 0;
  bool ordering_ = false;  // a worker is taking blocks in order
  std::atomic<bool> worker_out_of_memory_{false};  // a worker could not get memory for a block
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace talvane::detail
