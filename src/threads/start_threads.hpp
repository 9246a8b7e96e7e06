// Starting worker threads when the system may refuse some.
//
// A process under a memory limit (ulimit -v) or a thread limit cannot always
// start every thread it asks for, and std::thread then throws. Work that can
// run on any number of threads runs on those that did start, or on the
// caller's own thread when none did; it never stops for want of threads.
//
// Example:
//   std::vector<std::thread> workers = start_threads(jobs, [&] { queue.work(); });
//   if (workers.empty()) queue.work_here();
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace talvane::detail {

/// Starts up to `count` threads running `body`; fewer (perhaps none) when the
/// system refuses one, and then no more are tried.
template <class Body>
[[nodiscard]] std::vector<std::thread> start_threads(unsigned count, const Body& body) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(body);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the caller works with the ones started.
  } catch (const std::bad_alloc&) {
    // No room even to hold them: the same.
  }
  return threads;
}

}  // namespace talvane::detail
