#include "bin/talvane/interrupt_watch.hpp"

#include <pthread.h>

#include <csignal>
#include <system_error>
#include <ctime>
#include <utility>

namespace talvane::cli {
namespace {

[[nodiscard]] sigset_t interrupt_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
  // A process started with SIGINT ignored (a background job of a script) keeps
  // it ignored: nothing would ever reach the watcher.
  struct sigaction action {};
  if (sigaction(SIGINT, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  try {
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // No watcher could start: Ctrl-C keeps its default action and ends the run at once.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
}

InterruptWatch::~InterruptWatch() { (void)stop_watching(); }

bool InterruptWatch::stop_watching() {
  if (!watcher_.joinable()) {
    const detail::MutexLock lock(mutex_);
    return interrupted_;
  }
  bool wake_watcher = false;
  {
    const detail::MutexLock lock(mutex_);
    ending_ = true;
    wake_watcher = !woken_;
  }
  ended_.notify_all();
  // A SIGINT aimed at the watcher alone ends its sigwait; it then sees ending_.
  if (wake_watcher) pthread_kill(watcher_.native_handle(), SIGINT);
  watcher_.join();
  // A Ctrl-C that came while the watcher was ending is still pending: it
  // counts, and must not end the process once SIGINT is unblocked again.
  const sigset_t set = interrupt_set();
  const timespec no_wait{};
  const detail::MutexLock lock(mutex_);
  while (sigtimedwait(&set, nullptr, &no_wait) == SIGINT) interrupted_ = true;
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  return interrupted_;
}

void InterruptWatch::watch() {
  const sigset_t set = interrupt_set();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  {
    const detail::MutexLock lock(mutex_);
    woken_ = true;
    if (ending_) return;
    interrupted_ = true;
  }
  on_interrupt_();
  // From now on this thread takes SIGINT, with its default action.
  std::signal(SIGINT, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  detail::MutexLock lock(mutex_);
  lock.wait(ended_, [this]() TALVANE_REQUIRES(mutex_) { return ending_; });
}

}  // namespace talvane::cli
