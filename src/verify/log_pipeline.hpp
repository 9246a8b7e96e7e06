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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/log_order.hpp"
#include "talvane/checks.hpp"
#include "talvane/json.hpp"
#include "talvane/profile.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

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
  /// caller's thread), in blocks of about `block_target` bytes; every entry
  /// goes to `profile` in log order when it is not null.
  LogPipeline(std::string_view chain_root, unsigned workers, std::size_t block_target = kBlockTarget,
              WorkProfile* profile = nullptr);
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
  /// The 1-based line number in the log of that line, blank lines counted.
  [[nodiscard]] std::uint64_t invalid_entry_line() const noexcept { return invalid_entry_line_; }
  /// The findings over every entry, after finish(); call once. The profile,
  /// if any, has the chain's break noted.
  [[nodiscard]] LogFindings findings();

 private:
  void submit(std::unique_ptr<LineBlock> block) TALVANE_EXCLUDES(mutex_);
  void run_worker() TALVANE_EXCLUDES(mutex_);
  void order_ready_blocks() TALVANE_REQUIRES(mutex_);
  void take_in_order(LineBlock& block);
  [[nodiscard]] std::unique_ptr<LineBlock> spare_block() TALVANE_EXCLUDES(mutex_);

  // Set at the start, read by every thread.
  const std::size_t block_target_;
  const std::size_t max_in_hand_;
  WorkProfile* const profile_;

  // The caller's thread's alone: the pieces coming in, the threads.
  std::unique_ptr<LineBlock> filling_;  // the block the pieces go into
  bool out_of_memory_ = false;
  std::atomic<bool> worker_out_of_memory_{false};  // a worker could not get memory for a block
  std::unique_ptr<BlockWork> own_work_;  // without workers, the caller's own tools
  std::vector<std::thread> workers_;

  // The ordered step's: touched only by the one thread taking blocks in
  // order (the worker that set ordering_, or the caller's without workers),
  // and read by the caller once finish() has seen ordering end. ordering_
  // hands them from thread to thread under mutex_, which the analysis cannot
  // follow, so they carry no annotation.
  LogOrder order_;
  std::uint64_t line_base_ = 0;  // lines of the blocks taken in order
  bool invalid_utf8_ = false;
  std::optional<JsonError> invalid_entry_;
  std::uint64_t invalid_entry_line_ = 0;

  Mutex mutex_;
  std::condition_variable has_work_;  // workers wait here for a block
  std::condition_variable has_room_;  // the caller waits here for room, or for the end
  std::deque<LineBlock*> waiting_ TALVANE_GUARDED_BY(mutex_);  // submitted, not yet taken by a worker
  // Every block not yet ordered, in log order.
  std::deque<std::unique_ptr<LineBlock>> in_hand_ TALVANE_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<LineBlock>> spare_ TALVANE_GUARDED_BY(mutex_);
  bool ordering_ TALVANE_GUARDED_BY(mutex_) = false;  // a worker is taking blocks in order
  bool closing_ TALVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace talvane::detail
