#include "bin/talvane/batch_list.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "io/interrupted_call.hpp"
#include "io/read_loop.hpp"

namespace talvane::cli {
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;

[[nodiscard]] bool is_blank(std::string_view line) noexcept {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

[[nodiscard]] BatchEntry too_long_line(std::uint64_t number) {
  BatchEntry entry;
  entry.line = number;
  entry.unusable = report::UnusableLine{"the line is longer than " + std::to_string(kMaxBatchLineBytes) + " bytes"};
  return entry;
}

}  // namespace

BatchEntry parse_batch_line(std::string_view line, std::uint64_t number) {
  BatchEntry entry;
  entry.line = number;
  // The fields are the paths only when there are three or four: on a line of
  // two or five no field is known to be the manifest, the log or the asset.
  std::array<std::string_view, 4> fields{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    if (count < fields.size()) {
      fields[count] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    }
    count += 1;
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count != 3 && count != 4) {
    entry.unusable = report::UnusableLine{
        "expected three paths separated by tabs (manifest, log, asset) and an optional identity, found " +
        std::to_string(count) + (count == 1 ? " field" : " fields")};
    return entry;
  }
  std::array<std::string*, 3> targets{&entry.paths.manifest, &entry.paths.log, &entry.paths.asset};
  for (std::size_t i = 0; i < targets.size(); ++i) *targets[i] = fields[i];
  if (count == 4) entry.identity.emplace(fields[3]);
  constexpr std::array<std::string_view, 4> kNames{"manifest path", "log path", "asset path", "identity"};
  const std::array<const std::string*, 4> values{targets[0], targets[1], targets[2],
                                                 entry.identity ? &*entry.identity : nullptr};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == nullptr) continue;
    // An empty identity would accept any signer: a line that meant one must not lose it.
    if (values[i]->empty()) {
      entry.unusable = report::UnusableLine{"the " + std::string(kNames[i]) + " is empty"};
      return entry;
    }
    // The system reads a path up to its first NUL: the file opened would not be the one named.
    if (values[i]->find('\0') != std::string::npos) {
      entry.unusable = report::UnusableLine{"the " + std::string(kNames[i]) + " holds a NUL byte"};
      return entry;
    }
  }
  return entry;
}

Result<BatchList, IoFailure> BatchList::open(const std::string& file) {
  if (file == "-") return BatchList(STDIN_FILENO, false);
  const int fd = detail::retry_interrupted([&file]() noexcept { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return IoFailure::os(errno);
  // A directory opens but cannot be read: say so now, like a file that is missing.
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    return IoFailure::os(EISDIR);
  }
  return BatchList(fd, true);
}

BatchList::BatchList(BatchList&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      at_end_(other.at_end_),
      skipping_long_line_(other.skipping_long_line_),
      line_number_(other.line_number_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      scanned_(other.scanned_),
      failure_(std::move(other.failure_)) {}

BatchList::~BatchList() {
  if (owned_) ::close(fd_);
}

BatchList::Read BatchList::fill(int wake_fd) {
  if (wake_fd >= 0) {
    std::array<pollfd, 2> watched{{{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    if (detail::retry_interrupted([&watched]() noexcept { return poll(watched.data(), watched.size(), -1); }) < 0) {
      failure_ = IoFailure::os(errno);
      return Read::Failed;
    }
    if (watched[1].revents != 0) return Read::Stopped;
  }
  // Bytes already handed out are dropped before more are read, so the buffer
  // holds at most one line and one block.
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kReadBlockBytes);
  const ssize_t got = detail::read_some(fd_, buffer_.data() + kept, kReadBlockBytes);
  buffer_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) {
    failure_ = IoFailure::os(errno);
    return Read::Failed;
  }
  if (got == 0) at_end_ = true;
  return Read::Entry;
}

BatchList::Read BatchList::next(BatchEntry& entry, int wake_fd) {
  for (;;) {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    const std::size_t feed = pending.find('\n', scanned_);
    const bool last_line = feed == std::string_view::npos && at_end_ && !pending.empty();
    if (feed != std::string_view::npos || last_line) {
      std::string_view line = pending.substr(0, feed);
      start_ += feed == std::string_view::npos ? pending.size() : feed + 1;
      scanned_ = 0;
      if (skipping_long_line_) {
        // The rest of a line already reported as too long.
        skipping_long_line_ = false;
        continue;
      }
      line_number_ += 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (is_blank(line)) continue;
      entry = line.size() > kMaxBatchLineBytes ? too_long_line(line_number_) : parse_batch_line(line, line_number_);
      return Read::Entry;
    }
    scanned_ = pending.size();
    if (!skipping_long_line_ && pending.size() > kMaxBatchLineBytes) {
      // Reported now, before the rest of the line arrives, so that it is never held.
      line_number_ += 1;
      skipping_long_line_ = true;
      entry = too_long_line(line_number_);
      return Read::Entry;
    }
    if (skipping_long_line_) {
      start_ = buffer_.size();
      scanned_ = 0;
    }
    if (at_end_) return Read::End;
    if (const Read filled = fill(wake_fd); filled != Read::Entry) return filled;
  }
}

}  // namespace talvane::cli
