#include "verify/threads.hpp"

#include "talvane/verify.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace talvane::detail {

namespace {

// Starting a thread costs tens of microseconds; below this size the whole
// file is digested in about as long, so a small evidence set stays on one thread.
constexpr std::uintmax_t kThreadWorthBytes = std::uintmax_t{4} << 20;

}  // namespace

}  // namespace talvane::detail

namespace talvane {

unsigned usable_processors() noexcept {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
  const int count = CPU_COUNT(&usable);
  return count > 1 ? static_cast<unsigned>(count) : 1U;
}

}  // namespace talvane

namespace talvane::detail {

bool worth_a_thread(const std::string& path) noexcept {
  // stat, not open: a named pipe would block an open until its writer came.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return static_cast<std::uintmax_t>(info.st_size) >= kThreadWorthBytes;
}

}  // namespace talvane::detail
