/*
 * Draws, throttles and erases a one-line progress display on standard error, and counts a batch
 * file's sets in advance. Each write of results belongs between before_output and after_output,
 * with finish at the end; on_screen_ records whether there is a line to erase.
 */
#include "bin/talvane/inspect_progress.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "bin/report_output.hpp"

namespace talvane::cli {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
// Returns to the first column and erases to the end of the line. Every drawing starts with it, so
// a shorter line leaves no tail of a longer one.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Progress::Progress(bool shown, std::optional<std::uint64_t> total, bool clears_for_output)
    : shown_(shown), total_(total), clears_for_output_(clears_for_output), started_(std::chrono::steady_clock::now()) {}

void Progress::before_output() {
  if (clears_for_output_) clear();
}

void Progress::after_output(std::uint64_t done) {
  last_done_ = done;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redrawn at once when output just wiped it; otherwise at most ten times a second.
  if (on_screen_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  draw(done);
}

void Progress::finish() { clear(); }

void Progress::clear() {
  if (!on_screen_) return;
  // Progress is a courtesy: a standard error that cannot be written loses it, nothing more.
  (void)write_all(STDERR_FILENO, kClearLine);
  on_screen_ = false;
}

void Progress::draw(std::uint64_t done) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The rate is the average since construction: 50 of 200 sets after 10 seconds gives 5 sets/s and
  // 150 / 5 = 30 seconds left.
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::array<char, 160> line{};
  int length = 0;
  // A total below the sets done, as when the file grew after counting, would wrap the unsigned
  // subtraction; the shorter form is drawn instead.
  if (total_ && *total_ >= done) {
    const double left = rate > 0 ? static_cast<double>(*total_ - done) / rate : 0.0;
    length =
        std::snprintf(line.data(), line.size(), "%s%llu/%llu sets, %.0f sets/s, about %.0f s left", kClearLine.data(),
                      static_cast<unsigned long long>(done), static_cast<unsigned long long>(*total_), rate, left);
  } else {
    length = std::snprintf(line.data(), line.size(), "%s%llu sets, %.0f sets/s", kClearLine.data(),
                           static_cast<unsigned long long>(done), rate);
  }
  // snprintf returns the untruncated length, so the write is capped at the 159 characters the
  // buffer can hold before its terminator.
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
  // Reading a pipe here would consume lines the batch itself needs.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::uint64_t sets = 0;
    // Kept outside the read loop because a line may span two blocks.
    bool line_has_text = false;
    std::array<char, 64 * 1024> block{};
    ssize_t got = 0;
    // An interrupted read is retried; got is then -1, so the inner loop does nothing.
    while ((got = read(fd, block.data(), block.size())) > 0 || (got < 0 && errno == EINTR)) {
      for (ssize_t i = 0; i < got; ++i) {
        const char c = block[static_cast<std::size_t>(i)];
        if (c == '\n') {
          sets += line_has_text ? 1 : 0;
          line_has_text = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
          line_has_text = true;
        }
      }
    }
    // Counts a last line without a newline: "a\n\nb" gives 2. After a read error there is no count
    // rather than a partial one.
    if (got == 0) count = sets + (line_has_text ? 1 : 0);
  }
  close(fd);
  return count;
}

}  // namespace talvane::cli
