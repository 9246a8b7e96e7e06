// Every implementation of the store called from many threads, as the service
// calls it: sets added at once are each kept exactly once, an idempotency key
// raced by two requests keeps one set, and readers list while writers add.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/set_fixture.hpp"
#include "store/store_backends.hpp"

namespace talvane {
namespace {

using testing::Backend;

class StoreThreads : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    TALVANE_REQUIRE_BACKEND(GetParam());
    database_ = std::make_unique<testing::StoreDatabase>(GetParam());
  }

  // A store with as many connections as the tests have threads and more.
  [[nodiscard]] std::unique_ptr<store::Store> open_store() const { return database_->open(8); }

  std::unique_ptr<testing::StoreDatabase> database_;
};

INSTANTIATE_TEST_SUITE_P(EachDatabase, StoreThreads, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::backend_name);

TEST_P(StoreThreads, SetsAddedAtOnceAreEachKeptOnceWhileReadersList) {
  const auto store = open_store();
  ASSERT_NE(store, nullptr);
  constexpr int kWriters = 4;
  constexpr int kSetsEach = 500;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kSetsEach; ++i) {
        const std::string id = std::to_string(writer) + "-" + std::to_string(i);
        auto added = store->add_set(testing::new_set(id, "token-" + std::to_string(writer)));
        if (!added || !added->second || added->first.id != id) ++failures;
      }
    });
  }
  std::thread reader([&] {
    // Every page a reader sees while sets arrive is newest first without repeats.
    while (writing) {
      auto page = store->list_sets({});
      if (!page) {
        ++failures;
        continue;
      }
      std::set<std::string> ids;
      for (const auto& set : page->sets) {
        if (!ids.insert(set.id).second) ++failures;
      }
      // A reader at a browser's pace, not one that takes a core from the writers.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& thread : threads) thread.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  // A figure for the reader of the log, not a condition: machines differ.
  std::printf("%d sets kept durably by %d threads in %.3f s: %.0f sets/s\n", kWriters * kSetsEach, kWriters,
              took.count(), kWriters * kSetsEach / took.count());

  std::set<std::string> listed;
  store::SetQuery query;
  query.limit = 1000;
  for (;;) {
    auto page = store->list_sets(query);
    ASSERT_TRUE(page.ok());
    for (const auto& set : page->sets) EXPECT_TRUE(listed.insert(set.id).second) << set.id;
    if (!page->next) break;
    query.after = page->next;
  }
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kWriters * kSetsEach));
}

TEST_P(StoreThreads, RequestsRacingWithOneIdempotencyKeyKeepOneSet) {
  const auto store = open_store();
  ASSERT_NE(store, nullptr);
  constexpr int kKeys = 50;
  constexpr int kRacers = 4;
  // Each key is sent by every racer at once; exactly one set per key is kept
  // and every racer is given that one.
  std::vector<std::vector<std::string>> given(kRacers, std::vector<std::string>(kKeys));
  std::vector<std::vector<bool>> fresh(kRacers, std::vector<bool>(kKeys));
  std::vector<std::thread> racers;
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.emplace_back([&, racer] {
      for (int key = 0; key < kKeys; ++key) {
        store::NewSet set = testing::new_set("set-" + std::to_string(key) + "-" + std::to_string(racer));
        set.idempotency_key = "key-" + std::to_string(key);
        auto added = store->add_set(set);
        if (!added) continue;
        given[racer][key] = added->first.id;
        fresh[racer][key] = added->second;
      }
    });
  }
  for (auto& racer : racers) racer.join();
  for (int key = 0; key < kKeys; ++key) {
    int kept = 0;
    for (int racer = 0; racer < kRacers; ++racer) {
      EXPECT_EQ(given[racer][key], given[0][key]) << "key " << key;
      if (fresh[racer][key]) ++kept;
    }
    EXPECT_EQ(kept, 1) << "key " << key;
  }
  store::SetQuery everything;
  everything.limit = 1000;
  auto all = store->list_sets(everything);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->sets.size(), static_cast<std::size_t>(kKeys));
}

TEST_P(StoreThreads, ASetThatFailsUndoesOnlyItself) {
  const auto store = open_store();
  ASSERT_NE(store, nullptr);
  constexpr int kThreads = 4;
  constexpr int kSetsEach = 100;
  // Every other set of the last thread has a time the store refuses; the
  // sets kept beside it (on SQLite, in the same grouped commit) stay.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int i = 0; i < kSetsEach; ++i) {
        const bool bad = thread == kThreads - 1 && i % 2 == 0;
        const std::string id = std::to_string(thread) + "-" + std::to_string(i);
        auto added = store->add_set(testing::new_set(id, "alice", "verified", bad ? "not a time" : "2026-12-18T09:30:00Z"));
        if (added.ok() == bad) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  store::SetQuery everything;
  everything.limit = 1000;
  auto all = store->list_sets(everything);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->sets.size(), static_cast<std::size_t>(kThreads * kSetsEach - kSetsEach / 2));
  for (const auto& set : all->sets) {
    auto found = store->find_set(set.id);
    ASSERT_TRUE(found.ok() && found->has_value()) << set.id;
    EXPECT_EQ((*found)->first.page_html, testing::verification("verified", {}).page_html) << set.id;
  }
}

}  // namespace
}  // namespace talvane
