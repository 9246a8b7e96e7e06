// One sync of a file system, shared by every upload waiting for its files to
// be durable.
//
// Syncing each file and each folder an upload touches costs a trip to the
// disk apiece (eight for a small set), and the disk, not the processor, then
// sets how many sets a second the service takes in. Uploads that arrive
// together instead write their files without syncing them, give them their
// names, and then wait here: the first waiter to find no sync running becomes
// the leader and syncs the whole file system once (syncfs), which makes every
// file written on it durable, data and names, for all the waiters at once.
//
// The rule that keeps an acknowledgement honest: wait() returns success only
// after a sync that *began after wait() was called* has ended well, so the
// sync covers everything the caller wrote before calling. A caller that comes
// while a sync runs waits for it to end and for the next one.
//
// A failed sync means some write on the file system never reached the disk,
// and the kernel reports it once: it cannot say which files were lost, so
// none of the waiters is acknowledged, and none after them either. Every
// later wait() fails at once with the same error until the service starts
// again (and its start-up sweep removes the objects no set names): an object
// that lost its data in the failed sync keeps its name, and a later upload of
// the same bytes would otherwise be kept as that object without writing it.
//
// Example:
//   GroupedSync sync(std::move(objects_folder));
//   ... write the files, rename them into place ...
//   if (const int code = sync.wait()) return IoFailure::os(code);  // nothing durable: do not acknowledge
#pragma once

#include <condition_variable>
#include <cstdint>
#include <utility>

#include "io/file_descriptor.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::store {

/// The shared sync of the file system that holds one open folder.
class GroupedSync {
 public:
  /// Syncs the file system that holds `folder` (an open descriptor on it, kept
  /// open: a write that fails is reported through it at the next sync).
  explicit GroupedSync(detail::FileDescriptor folder) noexcept : folder_(std::move(folder)) {}

  /// Returns once a sync that began after this call has ended: 0 when every
  /// sync so far succeeded, otherwise the errno of the first that failed.
  [[nodiscard]] int wait();

  /// The errno of the sync that failed, or 0 while none has.
  [[nodiscard]] int failure();

 private:
  const detail::FileDescriptor folder_;
  detail::Mutex mutex_;
  std::condition_variable sync_ended_;
  std::uint64_t begun_ TALVANE_GUARDED_BY(mutex_) = 0;  // syncs begun, numbered from 1
  std::uint64_t ended_ TALVANE_GUARDED_BY(mutex_) = 0;  // the number of the last sync that ended
  bool running_ TALVANE_GUARDED_BY(mutex_) = false;
  int failure_ TALVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace talvane::store
