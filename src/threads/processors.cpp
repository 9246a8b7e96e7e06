#include "threads/processors.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace talvane::detail {

namespace {

// Starting a thread costs tens of microseconds; below this size the whole
// file is digested in about as long, so a small evidence set stays on one thread.
constexpr std::uintmax_t kThreadWorthBytes = std::uintmax_t{4} << 20;

// The kernel refuses (EINVAL) a mask smaller than its own count of possible
// processors, which can exceed the 1,024 of a fixed cpu_set_t; the set starts
// there and doubles until the mask fits. Beyond this the machine is not real.
constexpr int kMostProcessorsAsked = 1 << 22;

}  // namespace

unsigned count_usable_processors(const AffinityQuery& query) noexcept {
  for (int processors = CPU_SETSIZE; processors <= kMostProcessorsAsked; processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int result = query(size, set);
    const int code = result == 0 ? 0 : errno;
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 1 ? static_cast<unsigned>(count) : 1U;
    if (code != EINVAL) return 1;
  }
  return 1;
}

unsigned usable_processors_of_this_process() noexcept {
  return count_usable_processors(
      [](std::size_t size, cpu_set_t* set) noexcept { return ::sched_getaffinity(0, size, set); });
}

bool worth_a_thread(const std::string& path) noexcept {
  // stat, not open: a named pipe would block an open until its writer came.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return static_cast<std::uintmax_t>(info.st_size) >= kThreadWorthBytes;
}

}  // namespace talvane::detail
