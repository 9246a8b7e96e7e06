// The progress line of a batch on a terminal: sets done (of how many, when the
// batch file could be counted first), sets per second and the time left.
//
// It is drawn on standard error only when standard error is a terminal, at most
// ten times a second, and cleared before results are written when standard
// output is the same terminal, so results and progress never share a line.
// Results redraw it as they are written, and a ticker redraws it on a timer
// while sets are in hand, so that a long set does not freeze it. Notes for the
// person watching (Ctrl-C was seen) go to the same terminal, on a line of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::cli {

class Progress {
 public:
  /// `shown`: draw at all; `total`: the number of sets when known; `clears_for_output`:
  /// standard output is a terminal too.
  Progress(bool shown, std::optional<std::uint64_t> total, bool clears_for_output);

  /// Whether anything is drawn at all (standard error is a terminal).
  [[nodiscard]] bool shown() const noexcept { return shown_; }

  /// Call before writing results to standard output.
  void before_output() TALVANE_EXCLUDES(mutex_);
  /// Call after results were written; `done` sets so far.
  void after_output(std::uint64_t done) TALVANE_EXCLUDES(mutex_);
  /// Redraws the line when it is due, unless results are being written.
  void tick() TALVANE_EXCLUDES(mutex_);
  /// Writes "talvane inspect: <text>" on a line of its own (once results being
  /// written are out), then the progress line again; nothing when not shown.
  void note(std::string_view text) TALVANE_EXCLUDES(mutex_);
  /// Removes the line for good.
  void finish() TALVANE_EXCLUDES(mutex_);

 private:
  void draw(std::uint64_t done) TALVANE_REQUIRES(mutex_);
  void clear() TALVANE_REQUIRES(mutex_);
  void write_note(std::string_view text) TALVANE_REQUIRES(mutex_);

  detail::Mutex mutex_;  // one writer of the line at a time: results' writer, the ticker, a note
  bool writing_results_ TALVANE_GUARDED_BY(mutex_) = false;
  std::string pending_note_ TALVANE_GUARDED_BY(mutex_);
  // Set once, before any other thread sees the line.
  bool shown_ = false;
  std::optional<std::uint64_t> total_;
  bool clears_for_output_ = false;
  std::chrono::steady_clock::time_point started_;
  bool on_screen_ TALVANE_GUARDED_BY(mutex_) = false;
  std::uint64_t last_done_ TALVANE_GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point last_drawn_ TALVANE_GUARDED_BY(mutex_);
};

/// Calls Progress::tick on a thread of its own every tenth of a second while
/// `busy()` says sets are in hand; does nothing when the line is not shown or
/// no thread could be started.
class ProgressTicker {
 public:
  ProgressTicker(Progress& progress, std::function<bool()> busy);
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;
  ~ProgressTicker();

 private:
  detail::Mutex mutex_;
  std::condition_variable ending_;
  bool ended_ TALVANE_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

/// The number of non-blank lines of a batch file, when it is a regular file
/// that can be read; nothing for standard input, pipes and unreadable files.
[[nodiscard]] std::optional<std::uint64_t> count_batch_sets(const std::string& file);

}  // namespace talvane::cli
