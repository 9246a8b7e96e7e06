#include "serve/connection_workers.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace talvane::serve {
namespace {

// A worker without a connection for this long ends; the next connection
// starts another.
constexpr std::chrono::seconds kIdleWorkerLifetime{30};

}  // namespace

void ConnectionWorkers::enqueue(std::function<void()> task) {
  bool start = false;
  {
    detail::MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && workers_ < max_workers_) {
      ++workers_;
      start = true;
    }
  }
  if (start) {
    std::thread([this] { work(); }).detach();
  } else {
    task_ready_.notify_one();
  }
}

void ConnectionWorkers::work() {
  detail::MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool has_task = lock.wait_for(task_ready_, kIdleWorkerLifetime, [this]() TALVANE_REQUIRES(mutex_) {
      return !tasks_.empty() || stopping_;
    });
    --idle_;
    if (!has_task || tasks_.empty()) break;  // idle too long, or stopping with nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  --workers_;
  // Notified under the lock: once shutdown() sees no worker left, this
  // thread touches nothing of the queue again.
  worker_ended_.notify_all();
}

void ConnectionWorkers::shutdown() {
  detail::MutexLock lock(mutex_);
  stopping_ = true;
  task_ready_.notify_all();
  lock.wait(worker_ended_, [this]() TALVANE_REQUIRES(mutex_) { return workers_ == 0; });
}

}  // namespace talvane::serve
