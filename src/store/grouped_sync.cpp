#include "store/grouped_sync.hpp"

#include "io/durable_file.hpp"

namespace talvane::store {

int GroupedSync::wait() {
  detail::MutexLock lock(mutex_);
  // The sync running now (if one is) may have begun before the caller's last
  // write: only the next one to begin is sure to cover it.
  const std::uint64_t needed = begun_ + 1;
  for (;;) {
    if (failure_ != 0) return failure_;
    if (ended_ >= needed) return 0;
    if (running_) {
      lock.wait(sync_ended_, [this]() TALVANE_REQUIRES(mutex_) { return !running_; });
      continue;
    }
    // No sync is running: this caller syncs for everyone waiting.
    running_ = true;
    const std::uint64_t number = ++begun_;
    lock.unlock();
    const int code = detail::sync_file_system(folder_.get());
    lock.lock();
    ended_ = number;
    running_ = false;
    if (failure_ == 0) failure_ = code;
    sync_ended_.notify_all();
  }
}

int GroupedSync::failure() {
  detail::MutexLock lock(mutex_);
  return failure_;
}

}  // namespace talvane::store
