// A mutex the thread-safety analysis knows, and the lock that holds it.
//
// std::mutex carries no annotations, so fields guarded by one cannot be
// checked; this thin wrapper is annotated as a capability, and MutexLock
// holds it for a scope and waits on a condition variable with it, as
// std::unique_lock does.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <mutex>

#include "threads/thread_annotations.hpp"

namespace talvane::detail {

class TALVANE_CAPABILITY("mutex") Mutex {
 public:
  void lock() TALVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() TALVANE_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

/// Holds a Mutex from its construction to its end, or between unlock() and lock().
class TALVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TALVANE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() TALVANE_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() TALVANE_RELEASE() { lock_.unlock(); }
  void lock() TALVANE_ACQUIRE() { lock_.lock(); }

  /// Waits on `changed` until `ready()` holds; `ready` runs, and the call
  /// returns, with the mutex held.
  template <std::predicate Ready>
  void wait(std::condition_variable& changed, Ready ready) {
    changed.wait(lock_, ready);
  }

  /// The same for at most `timeout`; whether `ready()` held at the end.
  template <class Rep, class Period, std::predicate Ready>
  [[nodiscard]] bool wait_for(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& timeout,
                              Ready ready) {
    return changed.wait_for(lock_, timeout, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace talvane::detail
