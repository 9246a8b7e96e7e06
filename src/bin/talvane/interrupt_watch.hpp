// Ctrl-C during a batch: the first one asks the batch to stop cleanly, a
// second one ends the process at once.
//
// SIGINT is blocked in the thread that creates the watch, and so in every
// thread started after it; one watcher thread takes the signal with sigwait and
// calls `on_interrupt` there, an ordinary thread, where locks and condition
// variables may be used. After that it takes SIGINT with its default action,
// so a second Ctrl-C is not swallowed while work in hand finishes.
//
// Example:
//   InterruptWatch watch([&] { window.stop(); });
//   run_workers();
//   if (watch.stop_watching()) status = kInterruptedStatus;
#pragma once

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::cli {

class InterruptWatch {
 public:
  /// Starts watching; `on_interrupt` runs on the watcher thread, at most once.
  explicit InterruptWatch(std::function<void()> on_interrupt);
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  /// Stops watching if that was not done yet.
  ~InterruptWatch();

  /// Ends the watcher and gives SIGINT back its mask; true when Ctrl-C was
  /// pressed, even while the watch was ending.
  [[nodiscard]] bool stop_watching() TALVANE_EXCLUDES(mutex_);

 private:
  void watch() TALVANE_EXCLUDES(mutex_);

  std::function<void()> on_interrupt_;
  sigset_t previous_mask_{};
  detail::Mutex mutex_;
  std::condition_variable ended_;
  bool woken_ TALVANE_GUARDED_BY(mutex_) = false;  // the watcher's sigwait has returned
  bool interrupted_ TALVANE_GUARDED_BY(mutex_) = false;
  bool ending_ TALVANE_GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

}  // namespace talvane::cli
