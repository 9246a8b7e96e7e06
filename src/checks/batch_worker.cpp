#include "checks/batch_worker.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace talvane::detail {

namespace {

// Batches queued at most: enough to ride out an uneven pace on either side,
// few enough that memory stays a small multiple of one batch.
constexpr std::size_t kQueuedBatches = 4;

}  // namespace

BatchWorker::BatchWorker(std::function<void(std::string_view)> work, bool own_thread)
    : work_(std::move(work)) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: each batch is worked on where it is taken.
  }
}

BatchWorker::~BatchWorker() { finish(); }

void BatchWorker::take(std::string& batch) {
  if (!threaded()) {
    work_(batch);
    batch.clear();
    return;
  }
  std::unique_lock lock(mutex_);
  if (queued_.size() >= kQueuedBatches) {
    caller_waiting_ = true;
    has_room_.wait(lock, [this] { return queued_.size() < kQueuedBatches; });
    caller_waiting_ = false;
  }
  std::string recycled;
  if (!spare_.empty()) {
    recycled = std::move(spare_.back());
    spare_.pop_back();
  }
  queued_.push_back(std::move(batch));
  batch = std::move(recycled);
  batch.clear();
  // The thread sleeps only on an empty queue, so only the first batch wakes it.
  if (queued_.size() == 1) has_work_.notify_one();
}

void BatchWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    has_work_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;  // closing, and every batch worked on
    std::string batch = std::move(queued_.front());
    lock.unlock();
    work_(batch);
    lock.lock();
    // The batch leaves the queue only once worked on, so that a full queue
    // bounds the buffers in use.
    queued_.pop_front();
    spare_.push_back(std::move(batch));
    if (caller_waiting_) has_room_.notify_one();
  }
}

void BatchWorker::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  has_work_.notify_one();
  thread_.join();
}

}  // namespace talvane::detail
