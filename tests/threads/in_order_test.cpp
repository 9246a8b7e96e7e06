// take_in_order: pieces finished in any order on several threads are taken in
// their own order, each exactly once, one taker at a time; and start_threads
// gives the work to the threads it could start.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "threads/in_order.hpp"
#include "threads/start_threads.hpp"

namespace {

// Numbered pieces finished by workers in a shuffled order; the taker records them.
class Pieces {
 public:
  using Piece = std::uint64_t;

  explicit Pieces(std::uint64_t count) : finished_(count, false) {}

  bool next_in_order(Piece& piece) {
    if (next_ == finished_.size() || !finished_[next_]) return false;
    piece = next_++;
    return true;
  }
  void take(Piece& piece) {
    // Without the lock: a second taker at the same time would be a fault.
    EXPECT_EQ(takers_.fetch_add(1), 0);
    taken_.push_back(piece);
    std::this_thread::yield();
    takers_.fetch_sub(1);
  }
  void taken(Piece&) { ++rounds_; }

  void finish(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    finished_[number] = true;
    talvane::detail::take_in_order(*this, lock, taking_);
  }

  std::vector<std::uint64_t> taken_;
  std::uint64_t rounds_ = 0;

 private:
  std::mutex mutex_;
  std::vector<bool> finished_;
  std::uint64_t next_ = 0;
  bool taking_ = false;
  std::atomic<int> takers_{0};
};

static_assert(talvane::detail::TakenInOrder<Pieces>);

TEST(InOrder, PiecesFinishedInAnyOrderAreTakenInTheirOwnOrderOnce) {
  for (const unsigned threads : {1U, 2U, 8U}) {
    SCOPED_TRACE(threads);
    constexpr std::uint64_t kCount = 2000;
    std::vector<std::uint64_t> order(kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(threads));
    Pieces pieces(kCount);
    std::atomic<std::uint64_t> claimed{0};
    std::vector<std::thread> workers = talvane::detail::start_threads(threads, [&] {
      for (std::uint64_t at; (at = claimed.fetch_add(1)) < kCount;) pieces.finish(order[at]);
    });
    ASSERT_EQ(workers.size(), threads);
    for (std::thread& worker : workers) worker.join();
    ASSERT_EQ(pieces.taken_.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(pieces.taken_[i], i);
    EXPECT_EQ(pieces.rounds_, kCount);
  }
}

}  // namespace
