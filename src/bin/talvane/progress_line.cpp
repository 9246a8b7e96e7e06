/*
 * Draws one self-rewriting line on standard error that says how far a batch has come, and counts
 * the sets in a batch file so a total can be shown. The thread writing results brackets each write
 * with before_output and after_output, which also bring the newest count; a ticker thread redraws
 * that last count in between. Both paths, and notes, meet under one mutex, and a flag keeps the
 * ticker and notes off the terminal while results are going out.
 */
#include "bin/talvane/progress_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "bin/report_output.hpp"
#include "io/read_loop.hpp"

namespace talvane::cli {
namespace {

// Serves both as the shortest gap between timed redraws and as the ticker's waiting period.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Progress::Progress(bool shown, std::optional<std::uint64_t> total, bool clears_for_output)
    : shown_(shown), total_(total), clears_for_output_(clears_for_output), started_(std::chrono::steady_clock::now()) {}

// The mutex is released on return, before the results are written, so writing_results_ is what
// holds back tick and note until after_output resets it.
void Progress::before_output() {
  const detail::MutexLock lock(mutex_);
  writing_results_ = true;
  if (clears_for_output_) clear();
}

void Progress::after_output(std::uint64_t done) {
  const detail::MutexLock lock(mutex_);
  writing_results_ = false;
  last_done_ = done;
  if (!shown_) return;
  // The note goes out before the redraw check. Writing it clears the line, so on_screen_ is false
  // below and the progress line comes back at once.
  if (!pending_note_.empty()) write_note(std::exchange(pending_note_, std::string()));
  const auto now = std::chrono::steady_clock::now();
  // Redrawn at once when output just wiped it; otherwise at most ten times a second.
  if (on_screen_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  draw(done);
}

void Progress::tick() {
  const detail::MutexLock lock(mutex_);
  if (!shown_ || writing_results_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  draw(last_done_);
}

void Progress::note(std::string_view text) {
  const detail::MutexLock lock(mutex_);
  if (!shown_) return;
  if (writing_results_) {
    // Only one note is kept: a second one arriving during the same write replaces the first.
    pending_note_ = text;
    return;
  }
  write_note(text);
  draw(last_done_);
}

void Progress::write_note(std::string_view text) {
  clear();
  (void)write_all(STDERR_FILENO, "talvane inspect: " + std::string(text) + '\n');
}

void Progress::finish() {
  const detail::MutexLock lock(mutex_);
  clear();
}

ProgressTicker::ProgressTicker(Progress& progress, std::function<bool()> busy) {
  if (!progress.shown()) return;
  try {
    // The thread holds a reference to progress, which must therefore outlive the ticker; busy is
    // moved in and belongs to the thread.
    thread_ = std::thread([this, &progress, busy = std::move(busy)] {
      detail::MutexLock lock(mutex_);
      while (!lock.wait_for(ending_, kRedrawInterval, [this]() TALVANE_REQUIRES(mutex_) { return ended_; })) {
        // busy and tick run without the ticker's mutex, so the destructor can set ended_
        // meanwhile, and no lock taken inside them nests in this one.
        lock.unlock();
        if (busy()) progress.tick();
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    // No ticker: the line still moves as results are written.
  }
}

ProgressTicker::~ProgressTicker() {
  {
    const detail::MutexLock lock(mutex_);
    ended_ = true;
  }
  // Wakes the ticker out of its wait, so that the join need not sit out the rest of the interval.
  ending_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Progress::clear() {
  if (!on_screen_) return;
  // Progress is a courtesy: a standard error that cannot be written loses it, nothing more.
  (void)write_all(STDERR_FILENO, kClearLine);
  on_screen_ = false;
}

// The rate is the average since construction, not a recent speed. With 50 of 200 sets done after
// 10 seconds, it shows 5 sets/s and about 30 s left.
void Progress::draw(std::uint64_t done) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::array<char, 160> line{};
  int length = 0;
  // When more sets are done than were counted, the total is dropped; this also keeps the unsigned
  // subtraction below from wrapping.
  if (total_ && *total_ >= done) {
    const double left = rate > 0 ? static_cast<double>(*total_ - done) / rate : 0.0;
    length =
        std::snprintf(line.data(), line.size(), "%s%llu/%llu %s, %.0f sets/s, about %.0f s left", kClearLine.data(),
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(*total_), *total_ == 1 ? "set" : "sets", rate, left);
  } else {
    length = std::snprintf(line.data(), line.size(), "%s%llu %s, %.0f sets/s", kClearLine.data(),
                           static_cast<unsigned long long>(done), done == 1 ? "set" : "sets", rate);
  }
  // snprintf returns the length the full text would have had, so the write below is capped at the
  // 159 characters that fit before the terminating null.
  if (length <= 0) return;
  (void)write_all(STDERR_FILENO, std::string_view(line.data(), std::min<std::size_t>(length, line.size() - 1)));
  on_screen_ = true;
}

std::optional<std::uint64_t> count_batch_sets(const std::string& file) {
  if (file == "-") return std::nullopt;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::uint64_t> count;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::uint64_t sets = 0;
    bool line_has_text = false;
    std::array<char, 64 * 1024> block{};
    const int failed = detail::read_blocks(fd, block, [&](std::string_view bytes) {
      for (const char c : bytes) {
        if (c == '\n') {
          sets += line_has_text ? 1 : 0;
          line_has_text = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
          line_has_text = true;
        }
      }
      return true;
    });
    // A last line without a line feed still counts, so "a\n\nb" gives 2. A read that failed part
    // way gives no count rather than one that is too low.
    if (failed == 0) count = sets + (line_has_text ? 1 : 0);
  }
  close(fd);
  return count;
}

}  // namespace talvane::cli
