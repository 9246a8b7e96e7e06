// The one write-all loop: short and interrupted writes are continued, a write
// that takes nothing ends the loop instead of being asked again for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/io_failure_text.hpp"
#include "io/write_loop.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/io_failure.hpp"

namespace talvane {
namespace {

// A stand-in write(2) that answers each call from a script: a count of bytes
// taken, or -errno. Past the script it takes everything.
struct ScriptedWrite {
  std::vector<long> answers;
  std::string taken;
  std::size_t calls = 0;
  ssize_t operator()(int /*fd*/, const char* bytes, std::size_t size) {
    const long answer = calls < answers.size() ? answers[calls] : static_cast<long>(size);
    ++calls;
    if (calls > 1000) return -1;  // the loop did not end: fail rather than spin
    if (answer < 0) {
      errno = static_cast<int>(-answer);
      return -1;
    }
    const std::size_t count = std::min(size, static_cast<std::size_t>(answer));
    taken.append(bytes, count);
    return static_cast<ssize_t>(count);
  }
};

TEST(WriteLoop, ContinuesShortAndInterruptedWritesAndStopsOnFailureOrNothingTaken) {
  struct Case {
    const char* description;
    std::vector<long> answers;
    std::string taken;             // what reached the stand-in
    std::optional<int> stop_code;  // the loop's stop: an errno, or 0 for a write that took nothing
    std::size_t calls;
  };
  const std::string bytes = "0123456789";
  const Case cases[] = {
      {"all at once", {}, bytes, std::nullopt, 1},
      {"short writes", {3, 3, 3}, bytes, std::nullopt, 4},
      {"interrupted before any byte", {-EINTR, 4, -EINTR}, bytes, std::nullopt, 4},
      {"a write that takes nothing", {4, 0}, "0123", 0, 2},
      {"a failed write", {2, -ENOSPC}, "01", ENOSPC, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ScriptedWrite write{c.answers, {}, 0};
    const std::optional<detail::WriteStop> stop = detail::write_all_through(std::ref(write), 7, bytes);
    EXPECT_EQ(write.taken, c.taken);
    EXPECT_EQ(write.calls, c.calls);
    ASSERT_EQ(stop.has_value(), c.stop_code.has_value());
    if (stop) {
      EXPECT_EQ(stop->code, *c.stop_code);
    }
  }
}

// talvane::write_all over the loop: the whole buffer, or the failure as the
// reports show it.
TEST(WriteLoop, WritesAWholeBufferToAFileOrSaysWhyNot) {
  testing::FixtureDirectory dir;
  const std::string path = dir.path_of("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string text(3 << 20, 'x');
  EXPECT_FALSE(write_all(fd, text).has_value());
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(path), text.size());
  const std::optional<IoFailure> closed = write_all(fd, "x");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(io_failure_plain_text(*closed), "Bad file descriptor (os error 9)");
  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    const std::optional<IoFailure> no_space = write_all(full, "x");
    ::close(full);
    ASSERT_TRUE(no_space.has_value());
    EXPECT_EQ(io_failure_plain_text(*no_space), "No space left on device (os error 28)");
  }
}

}  // namespace
}  // namespace talvane
