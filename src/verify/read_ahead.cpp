/*
 * Reads a file on a second thread and hands its blocks, in file order, to a callback on the
 * caller's thread, so that reading and consuming overlap. put() fills a bounded queue that read()
 * empties, and used buffers return through spare_ to be filled again. One mutex guards the queue,
 * the spares and the flags.
 */
#include "verify/read_ahead.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "evidence/block_read.hpp"
#include "talvane/evidence.hpp"

namespace talvane::detail {

namespace {

// Blocks read ahead at most: a few mebibytes, whatever the file's size.
constexpr std::size_t kBlocksAhead = 4;

}  // namespace

ReadAhead::ReadAhead(std::string path) : path_(std::move(path)) {
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {
    // No thread to be had: read() reads the file itself.
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a put() about to wait for room cannot miss it and leave the join
    // below waiting forever.
    unwanted_ = true;
  }
  has_room_.notify_one();
  thread_.join();
}

void ReadAhead::read_ahead() {
  std::optional<IoFailure> failure =
      read_file_blocks_while(path_, [this](std::string_view block) { return put(block); });
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
  ended_ = true;
  if (reader_waiting_) has_block_.notify_one();
}

bool ReadAhead::put(std::string_view block) {
  std::unique_lock lock(mutex_);
  if (blocks_.size() >= kBlocksAhead && !unwanted_) {
    thread_waiting_ = true;
    has_room_.wait(lock, [this] { return blocks_.size() < kBlocksAhead || unwanted_; });
    thread_waiting_ = false;
  }
  if (unwanted_) return false;
  std::string buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  buffer.assign(block);  // copied outside the lock: the reader goes on meanwhile
  lock.lock();
  // Only this thread adds blocks, so the queue can only have shrunk during the unlocked copy: with
  // 3 queued at the check, it holds at most 4 now.
  blocks_.push_back(std::move(buffer));
  if (reader_waiting_) has_block_.notify_one();
  return true;
}

std::optional<IoFailure> ReadAhead::read(const std::function<void(std::string_view)>& consume) {
  if (!thread_.joinable()) return read_file_blocks(path_, consume);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocks_.empty() && !ended_) {
      reader_waiting_ = true;
      has_block_.wait(lock, [this] { return !blocks_.empty() || ended_; });
      reader_waiting_ = false;
    }
    if (blocks_.empty()) break;  // ended, and every block handed on
    std::string block = std::move(blocks_.front());
    blocks_.pop_front();
    if (thread_waiting_) has_room_.notify_one();
    lock.unlock();
    consume(block);
    lock.lock();
    spare_.push_back(std::move(block));
  }
  lock.unlock();
  // By now the blocks read before a failure have been consumed too. After the join, another call
  // would read the file again, in place.
  thread_.join();
  return std::move(failure_);
}

}  // namespace talvane::detail
