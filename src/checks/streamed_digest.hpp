// A SHA-256 digest fed in batches, computed here or on a thread of its own.
//
// The log digest does not depend on the chain walk or on the reading of the
// next line, so with a second processor it runs beside them: each batch is
// handed over through a short queue (bounded, so memory stays constant) and
// its buffer comes back for reuse. Without a thread the batch is digested at
// once; both ways give the same digest, which tests hold them to.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvane/digest.hpp"

namespace talvane::detail {

class StreamedDigest {
 public:
  /// A digest on its own thread when `own_thread` and a thread can be started.
  explicit StreamedDigest(bool own_thread);
  StreamedDigest(const StreamedDigest&) = delete;
  StreamedDigest& operator=(const StreamedDigest&) = delete;
  ~StreamedDigest();

  /// Adds the bytes of `batch` to the message and leaves `batch` empty (it
  /// may then hold another buffer's capacity). Waits while the queue is full.
  void take(std::string& batch);

  /// The digest text of every batch taken; call once.
  [[nodiscard]] std::string finish_text();

  /// Whether the batches are digested on a thread of their own.
  [[nodiscard]] bool threaded() const noexcept { return thread_.joinable(); }

 private:
  void run();   // the thread's loop
  void stop();  // ends the thread after the queued batches

  Sha256 digest_;  // touched only by the thread while one runs
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;  // batches waiting for the thread
  std::vector<std::string> spare_;  // digested buffers, kept for reuse
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace talvane::detail
