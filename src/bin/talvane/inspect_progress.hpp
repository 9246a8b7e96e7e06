// The progress line of a batch on a terminal: sets done (of how many, when the
// batch file could be counted first), sets per second and the time left.
//
// It is drawn on standard error only when standard error is a terminal, at most
// ten times a second, and cleared before results are written when standard
// output is the same terminal, so results and progress never share a line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace talvane::cli {

class Progress {
 public:
  /// `shown`: draw at all; `total`: the number of sets when known; `clears_for_output`:
  /// standard output is a terminal too.
  Progress(bool shown, std::optional<std::uint64_t> total, bool clears_for_output);

  /// Call before writing results to standard output.
  void before_output();
  /// Call after results were written; `done` sets so far.
  void after_output(std::uint64_t done);
  /// Removes the line for good.
  void finish();

 private:
  void draw(std::uint64_t done);
  void clear();

  bool shown_ = false;
  std::optional<std::uint64_t> total_;
  bool clears_for_output_ = false;
  bool on_screen_ = false;
  std::uint64_t last_done_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_drawn_;
};

/// The number of non-blank lines of a batch file, when it is a regular file
/// that can be read; nothing for standard input, pipes and unreadable files.
[[nodiscard]] std::optional<std::uint64_t> count_batch_sets(const std::string& file);

}  // namespace talvane::cli
