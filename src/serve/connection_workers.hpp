// The threads that serve connections. The HTTP library gives each open
// connection to one worker for as long as it stays open, so a fixed pool of a
// few workers would be taken whole by a few clients that send a byte a second
// or keep idle connections open. Workers are started as connections arrive,
// up to a limit sized for hundreds of slow clients (an idle worker costs a
// thread's stack, mostly untouched), and end after a while without work.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::serve {

/// A task queue for the HTTP server that grows to `max_workers` threads.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}
  ~ConnectionWorkers() override { shutdown(); }

  void enqueue(std::function<void()> task) override;
  /// Lets the connections in hand finish, then returns once every worker has ended.
  void shutdown() override;

 private:
  void work();

  const std::size_t max_workers_;
  detail::Mutex mutex_;
  std::condition_variable task_ready_;    // a task was queued, or stopping began
  std::condition_variable worker_ended_;
  std::deque<std::function<void()>> tasks_ TALVANE_GUARDED_BY(mutex_);
  std::size_t workers_ TALVANE_GUARDED_BY(mutex_) = 0;
  std::size_t idle_ TALVANE_GUARDED_BY(mutex_) = 0;
  bool stopping_ TALVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace talvane::serve
