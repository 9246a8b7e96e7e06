// Reading a file on a thread of its own, a few blocks ahead of its reader.
//
// Copying a large log out of the page cache is a good part of the time spent
// on it; a second thread does it while the log's lines are checked. The
// blocks, their order and the failure that ends the reading are those of
// read_file_blocks; only the reading happens earlier.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "talvane/io_failure.hpp"

namespace talvane::detail {

class ReadAhead {
 public:
  /// Starts reading `path` on a thread of its own, if one can be started.
  explicit ReadAhead(std::string path);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  /// Stops a reading whose blocks nobody takes any more.
  ~ReadAhead();

  /// Hands every block of the file to `consume`, in order, as read_file_blocks
  /// does, and gives its failure; call once.
  [[nodiscard]] std::optional<IoFailure> read(const std::function<void(std::string_view)>& consume);

 private:
  void read_ahead();  // the thread's work
  [[nodiscard]] bool put(std::string_view block);

  std::string path_;
  std::mutex mutex_;
  std::condition_variable has_block_;  // the reader waits here on an empty queue
  std::condition_variable has_room_;   // the thread waits here on a full queue
  std::deque<std::string> blocks_;     // read, not yet handed on
  std::vector<std::string> spare_;     // handed-on buffers, kept for reuse
  std::optional<IoFailure> failure_;
  bool ended_ = false;     // the thread has read its last block
  bool unwanted_ = false;  // the reader is gone
  bool thread_waiting_ = false;
  bool reader_waiting_ = false;
  std::thread thread_;
};

}  // namespace talvane::detail
