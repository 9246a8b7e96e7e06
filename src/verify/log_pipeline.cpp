#include "verify/log_pipeline.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "verify/block_work.hpp"
#include "threads/in_order.hpp"
#include "verify/line_block.hpp"
#include "threads/start_threads.hpp"

namespace talvane::detail {

LogPipeline::LogPipeline(std::string_view chain_root, unsigned workers, std::size_t block_target,
                         WorkProfile* profile)
    : block_target_(block_target == 0 ? 1 : block_target),
      max_in_hand_(2 * std::size_t{workers} + 2),
      profile_(profile),
      order_(chain_root) {
  // The ones that start do the work, or the caller's thread when none could.
  workers_ = start_threads(workers, [this] { run_worker(); });
  if (workers_.empty()) own_work_ = std::make_unique<BlockWork>(profile_ != nullptr);
}

LogPipeline::~LogPipeline() {
  {
    MutexLock lock(mutex_);
    closing_ = true;
  }
  has_work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::unique_ptr<LineBlock> LogPipeline::spare_block() {
  std::unique_ptr<LineBlock> block;
  {
    MutexLock lock(mutex_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!block) {
    block = std::make_unique<LineBlock>();
  } else if (block->bytes.capacity() > 2 * block_target_) {
    // A block grown for a long line goes back to its usual size, so that the
    // blocks in hand hold no more than one long line's room each.
    std::free(block->bytes.release());
  }
  block->bytes.cut_to(0);
  if (!block->bytes.reserve(block_target_)) return nullptr;
  return block;
}

std::span<char> LogPipeline::room() {
  if (out_of_memory_) return {};
  if (!filling_) filling_ = spare_block();
  // A block fills up to its target size; one that holds a single line longer
  // than that grows until the line ends.
  if (filling_ && filling_->bytes.size() < block_target_) {
    return {filling_->bytes.free_space(), block_target_ - filling_->bytes.size()};
  }
  if (!filling_ || !filling_->bytes.reserve_more(1)) {
    out_of_memory_ = true;
    return {};
  }
  return {filling_->bytes.free_space(), filling_->bytes.free_size()};
}

void LogPipeline::filled(std::size_t count) {
  GrowableBytes& bytes = filling_->bytes;
  const std::size_t before = bytes.size();
  bytes.grew_by(count);
  if (bytes.size() < block_target_) return;
  // A block past its target holds one long line: only the bytes just read can
  // end it, so a long line arriving in small pieces is searched once.
  const std::size_t searched_from = before >= block_target_ ? before : 0;
  const std::string_view searched = bytes.view().substr(searched_from);
  const void* feed = memrchr(searched.data(), '\n', searched.size());
  if (feed == nullptr) return;
  const std::size_t end = searched_from + static_cast<std::size_t>(static_cast<const char*>(feed) - searched.data()) + 1;
  // The block ends after its last line feed; what follows starts the next.
  std::unique_ptr<LineBlock> next = spare_block();
  if (!next || !next->bytes.append(bytes.view().substr(end))) {
    out_of_memory_ = true;
    return;
  }
  bytes.cut_to(end);
  submit(std::move(filling_));
  filling_ = std::move(next);
}

void LogPipeline::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::span<char> into = room();
    if (into.empty()) return;
    const std::size_t count = std::min(into.size(), piece.size());
    std::memcpy(into.data(), piece.data(), count);
    piece.remove_prefix(count);
    filled(count);
  }
}

void LogPipeline::finish() {
  if (filling_ && filling_->bytes.size() != 0 && !out_of_memory_) submit(std::move(filling_));
  if (workers_.empty()) return;
  MutexLock lock(mutex_);
  // A block leaves in_hand_ before it is taken in order: the end is when
  // none is left and none is being taken.
  lock.wait(has_room_, [this]() TALVANE_REQUIRES(mutex_) { return in_hand_.empty() && !ordering_; });
}

void LogPipeline::submit(std::unique_ptr<LineBlock> block) {
  if (workers_.empty()) {
    own_work_->prepare(*block);
    take_in_order(*block);
    MutexLock lock(mutex_);
    spare_.push_back(std::move(block));
    return;
  }
  MutexLock lock(mutex_);
  lock.wait(has_room_, [this]() TALVANE_REQUIRES(mutex_) { return in_hand_.size() < max_in_hand_; });
  block->prepared = false;
  waiting_.push_back(block.get());
  in_hand_.push_back(std::move(block));
  lock.unlock();
  has_work_.notify_one();
}

void LogPipeline::run_worker() {
  BlockWork work(profile_ != nullptr);
  MutexLock lock(mutex_);
  for (;;) {
    lock.wait(has_work_, [this]() TALVANE_REQUIRES(mutex_) { return !waiting_.empty() || closing_; });
    if (waiting_.empty()) return;
    LineBlock* block = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    try {
      work.prepare(*block);
    } catch (const std::bad_alloc&) {
      // An exception leaving a thread would end the caller's process: the
      // log is reported as too large for memory instead.
      worker_out_of_memory_ = true;
    }
    lock.lock();
    block->prepared = true;
    // Whoever finishes the oldest block takes the blocks in order.
    if (!ordering_) order_ready_blocks();
  }
}

void LogPipeline::order_ready_blocks() {
  // The prepared blocks at the front of in_hand_, taken in log order.
  struct PreparedBlocks {
    using Piece = std::unique_ptr<LineBlock>;
    LogPipeline& pass;
    bool next_in_order(Piece& block) TALVANE_REQUIRES(pass.mutex_) {
      if (pass.in_hand_.empty() || !pass.in_hand_.front()->prepared) return false;
      block = std::move(pass.in_hand_.front());
      pass.in_hand_.pop_front();
      return true;
    }
    void take(Piece& block) { pass.take_in_order(*block); }
    void taken(Piece& block) TALVANE_REQUIRES(pass.mutex_) {
      pass.spare_.push_back(std::move(block));
      pass.has_room_.notify_all();
    }
  };
  PreparedBlocks blocks{*this};
  detail::take_in_order(blocks, mutex_, ordering_);
  has_room_.notify_all();
}

void LogPipeline::take_in_order(LineBlock& block) {
  // After an invalid line the findings are never looked at.
  if (!invalid_utf8_ && !invalid_entry_ && !worker_out_of_memory_) order_.take(block.found, block.bytes.view(), line_base_);
  invalid_utf8_ = invalid_utf8_ || block.invalid_utf8;
  if (!invalid_entry_ && block.invalid_entry) {
    invalid_entry_ = block.invalid_entry;
    invalid_entry_line_ = line_base_ + block.invalid_entry_line;
  }
  line_base_ += block.lines;
  if (profile_ != nullptr) profile_->append(block.profile);
}

LogFindings LogPipeline::findings() {
  LogFindings found = order_.finish();
  if (profile_ != nullptr && !found.chain_intact) profile_->note_break(found.break_entry, found.break_timestamp);
  return found;
}

}  // namespace talvane::detail
