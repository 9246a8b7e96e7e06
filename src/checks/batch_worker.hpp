// Work on a stream of batches, done here or on a thread of its own.
//
// The log digest and the chain walk depend neither on each other nor on the
// reading of the next line, so with more processors they run beside the
// reading: each batch is handed over through a short queue (bounded, so
// memory stays constant) and its buffer comes back for reuse. Without a
// thread each batch is worked on at once; both ways do the same work in the
// same order, which tests hold them to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvane::detail {

class BatchWorker {
 public:
  /// A worker handing each batch to `work`, on a thread of its own when
  /// `own_thread` and a thread can be started.
  BatchWorker(std::function<void(std::string_view)> work, bool own_thread);
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;
  ~BatchWorker();

  /// Hands `batch` over and leaves it empty (it may then hold another
  /// buffer's capacity). Waits while the queue is full.
  void take(std::string& batch);

  /// Waits until every batch taken has been worked on; after it, what `work`
  /// wrote may be read by the caller. Takes no batch afterwards.
  void finish();

  /// Whether the batches are worked on by a thread of their own.
  [[nodiscard]] bool threaded() const noexcept { return thread_.joinable(); }

 private:
  void run();  // the thread's loop

  std::function<void(std::string_view)> work_;
  std::mutex mutex_;
  // Each side is woken only when the other may be waiting on it: a wake-up
  // costs a system call, and there are thousands of batches.
  std::condition_variable has_work_;  // the thread waits here on an empty queue
  std::condition_variable has_room_;  // the caller waits here on a full queue
  std::deque<std::string> queued_;    // batches waiting for the thread
  std::vector<std::string> spare_;    // worked-on buffers, kept for reuse
  bool closing_ = false;
  bool caller_waiting_ = false;
  std::thread thread_;
};

}  // namespace talvane::detail
