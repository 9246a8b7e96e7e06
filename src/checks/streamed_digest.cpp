#include "checks/streamed_digest.hpp"

#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace talvane::detail {

namespace {

// Batches queued at most: enough to ride out an uneven pace on either side,
// few enough that memory stays a small multiple of one batch.
constexpr std::size_t kQueuedBatches = 4;

}  // namespace

StreamedDigest::StreamedDigest(bool own_thread) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the batches are digested where they are taken.
  }
}

StreamedDigest::~StreamedDigest() { stop(); }

void StreamedDigest::take(std::string& batch) {
  if (!threaded()) {
    digest_.update(batch);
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

void StreamedDigest::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;  // closing, and every batch digested
    std::string batch = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    digest_.update(batch);
    lock.lock();
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

void StreamedDigest::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::string StreamedDigest::finish_text() {
  stop();  // after the join, the digest is this thread's alone
  return digest_.finish_text();
}

}  // namespace talvane::detail
