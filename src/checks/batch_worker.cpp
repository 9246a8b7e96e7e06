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
  changed_.wait(lock, [this] { return queued_.size() < kQueuedBatches; });
  std::string recycled;
  if (!spare_.empty()) {
    recycled = std::move(spare_.back());
    spare_.pop_back();
  }
  queued_.push_back(std::move(batch));
  batch = std::move(recycled);
  batch.clear();
  changed_.notify_all();
}

void BatchWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;  // closing, and every batch worked on
    std::string batch = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    work_(batch);
    lock.lock();
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

void BatchWorker::finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace talvane::detail
