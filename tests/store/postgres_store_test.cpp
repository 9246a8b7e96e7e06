// What only the PostgreSQL store has to show: instances that start together
// migrate once, two instances racing on one idempotency key keep one set, a
// stopped server is answered Unavailable within seconds and the same store
// works again once it is back, and a server killed with SIGKILL loses
// nothing acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/postgres_connection.hpp"
#include "store/postgres_store.hpp"
#include "store/set_fixture.hpp"
#include "store/store_backends.hpp"
#include "support/postgres_cluster.hpp"

namespace talvane {
namespace {

using store::StoreError;
using testing::new_set;

// A bound that only a hang passes; the figures printed are what to read.
constexpr std::chrono::seconds kHang{20};

// A failed open records a test failure but lets the test run on, so callers check the pointer with
// ASSERT_NE before using it.
[[nodiscard]] std::unique_ptr<store::Store> open_store(const std::string& connection, unsigned connections = 4) {
  auto opened = store::open_postgres_store(connection, connections);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
  return opened.ok() ? std::move(*opened) : nullptr;
}

// Every call of the store, each reporting its failure kind (nothing when it succeeded).
[[nodiscard]] std::vector<std::pair<const char*, std::function<std::optional<StoreError::Kind>()>>> every_call(
    store::Store& store) {
  // The calls return different result types, so a generic lambda reduces each to its error kind.
  // The entries below copy `kind`, which is a local and gone by the time they run, but reach
  // `store` by reference, so the store must outlive the returned vector.
  const auto kind = [](const auto& result) -> std::optional<StoreError::Kind> {
    if (result.ok()) return std::nullopt;
    return result.error().kind;
  };
  // The stopped-server test runs this list twice, with the server down and then back up. In the
  // second run every entry must succeed, find_session included, although no session was ever
  // added: an absent record counts as a success, not as an error.
  return {
      {"add_set", [&, kind] { return kind(store.add_set(new_set("while-down"))); }},
      {"find_set", [&, kind] { return kind(store.find_set("before")); }},
      {"list_sets", [&, kind] { return kind(store.list_sets({})); }},
      {"add_token", [&, kind] { return kind(store.add_token("carl", store::Role::Submit, std::string(32, 'c'))); }},
      {"find_token", [&, kind] { return kind(store.find_token(std::string(32, 'a'))); }},
      {"find_session", [&, kind] { return kind(store.find_session(std::string(32, 's'), 0)); }},
      {"add_verification",
       [&, kind] { return kind(store.add_verification("before", testing::verification("failed", {}))); }},
      {"count_by_verdict", [&, kind] { return kind(store.count_by_verdict()); }},
      {"named_objects", [&, kind] { return kind(store.named_objects()); }},
  };
}

TEST(PostgresErrors, EachSqlstateIsTheKindTheServiceAnswers) {
  struct Case {
    const char* sqlstate;
    // Two rows below have an empty SQLSTATE and differ only in this flag: true gives Unavailable,
    // false gives Failed.
    bool connection_bad;
    StoreError::Kind kind;
  };
  const Case cases[] = {
      {"", true, StoreError::Kind::Unavailable},        // no server answered
      {"08006", false, StoreError::Kind::Unavailable},  // connection failure
      {"57P01", false, StoreError::Kind::Unavailable},  // administrator shutdown
      {"57P03", false, StoreError::Kind::Unavailable},  // cannot connect now
      {"53300", false, StoreError::Kind::Unavailable},  // too many connections
      {"57014", false, StoreError::Kind::Unavailable},  // statement timeout
      {"55P03", false, StoreError::Kind::Unavailable},  // lock timeout
      {"40P01", false, StoreError::Kind::Unavailable},  // deadlock: try again
      {"53100", false, StoreError::Kind::Full},         // disk full
      {"23505", false, StoreError::Kind::Conflict},     // unique violation
      {"23503", false, StoreError::Kind::Failed},       // foreign key
      {"42P01", false, StoreError::Kind::Failed},       // no such table
      {"", false, StoreError::Kind::Failed},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(store::postgres_error_kind(each.sqlstate, each.connection_bad), each.kind) << each.sqlstate;
  }
}

TEST(PostgresStore, AnUnreachableServerIsUnavailableAndItsPasswordIsNeverShown) {
  TALVANE_REQUIRE_POSTGRES();
  testing::FixtureDirectory nowhere;
  const auto started = std::chrono::steady_clock::now();
  // The host is a fresh folder in which no server was started. libpq takes a host that begins with
  // a slash as a socket directory, so the connection fails locally, without any name lookup or
  // network wait.
  auto opened =
      store::open_postgres_store("host=" + nowhere.path().string() + " port=5 dbname=x password=hunter2-secret", 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHang);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, StoreError::Kind::Unavailable);
  // Searches for only the front part of the password, so a message that cuts it short after that
  // part is caught too.
  EXPECT_EQ(opened.error().message.find("hunter2"), std::string::npos) << opened.error().message;
}

TEST(PostgresStore, InstancesStartingTogetherMigrateOnce) {
  TALVANE_REQUIRE_POSTGRES();
  testing::PostgresCluster& cluster = testing::shared_postgres_cluster();
  const std::string connection = cluster.create_database("started_together");
  constexpr int kInstances = 4;
  std::atomic<int> ready{0};
  // Both vectors get their full size before any thread starts, and thread i writes only slot i, so
  // no lock is needed. The joins make those writes visible to the checks.
  std::vector<std::unique_ptr<store::Store>> stores(kInstances);
  std::vector<std::string> failures(kInstances);
  std::vector<std::thread> instances;
  for (int i = 0; i < kInstances; ++i) {
    instances.emplace_back([&, i] {
      // Each thread counts itself in and spins until all four have arrived. Without this the first
      // could finish migrating before the last had even started, and nothing would race.
      ++ready;
      while (ready < kInstances) std::this_thread::yield();
      auto opened = store::open_postgres_store(connection, 2);
      if (opened) {
        stores[i] = std::move(*opened);
      } else {
        failures[i] = opened.error().message;
      }
    });
  }
  for (auto& instance : instances) instance.join();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(failures[i], "") << "instance " << i;
  // Asked of the server directly rather than through a store. One row, with 1 as its highest
  // version, shows that four concurrent openings left a single migration record.
  EXPECT_EQ(cluster.execute("started_together", "SELECT count(*) FROM schema_migrations"), "1");
  EXPECT_EQ(cluster.execute("started_together", "SELECT max(version) FROM schema_migrations"), "1");
  // Each sees what another keeps.
  ASSERT_NE(stores[0], nullptr);
  ASSERT_NE(stores[1], nullptr);
  ASSERT_TRUE(stores[0]->add_set(new_set("shared")).ok());
  EXPECT_TRUE(stores[1]->find_set("shared")->has_value());
}

TEST(PostgresStore, TwoInstancesRacingOnOneIdempotencyKeyKeepOneSet) {
  TALVANE_REQUIRE_POSTGRES();
  const std::string connection = testing::shared_postgres_cluster().create_database("idempotency_race");
  const auto first = open_store(connection);
  const auto second = open_store(connection);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  constexpr int kKeys = 50;
  constexpr int kRacers = 4;  // two threads on each instance
  std::vector<std::vector<std::string>> given(kRacers, std::vector<std::string>(kKeys));
  std::vector<std::vector<int>> fresh(kRacers, std::vector<int>(kKeys));
  std::atomic<int> failures{0};
  std::vector<std::thread> racers;
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.emplace_back([&, racer] {
      // Racers 0 and 2 use the first instance, 1 and 3 the second, so each key is contended both
      // inside one instance and between the two.
      store::Store& instance = racer % 2 == 0 ? *first : *second;
      for (int key = 0; key < kKeys; ++key) {
        // The set id differs for each racer while the idempotency key is shared: for key 7, racer
        // 2 offers set-7-2 under key-7. The id that comes back therefore tells whose set was kept.
        store::NewSet set = new_set("set-" + std::to_string(key) + "-" + std::to_string(racer));
        set.idempotency_key = "key-" + std::to_string(key);
        auto added = instance.add_set(set);
        if (!added) {
          ++failures;
          continue;
        }
        // A successful add gives the set that was kept and whether this call created it. A racer
        // that lost gets the winner's id and false, which is not counted as a failure.
        given[racer][key] = added->first.id;
        fresh[racer][key] = added->second ? 1 : 0;
      }
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(failures, 0);
  for (int key = 0; key < kKeys; ++key) {
    int kept = 0;
    for (int racer = 0; racer < kRacers; ++racer) {
      EXPECT_EQ(given[racer][key], given[0][key]) << "key " << key;
      kept += fresh[racer][key];
    }
    // The sum counts the racers told that they created the set. 0 would mean that nobody was told,
    // 2 or more that several sets were reported as new under one key.
    EXPECT_EQ(kept, 1) << "key " << key;
  }
  store::SetQuery everything;
  // Had every racer's set been kept there would be 200, so the limit has to lie well above the 50
  // expected for surplus sets to show in the count.
  everything.limit = 1000;
  EXPECT_EQ(first->list_sets(everything)->sets.size(), static_cast<std::size_t>(kKeys));
}

TEST(PostgresStore, AStoppedServerIsUnavailableAndTheSameStoreWorksOnceItIsBack) {
  TALVANE_REQUIRE_POSTGRES();
  // A cluster of its own, because stopping the shared one would take the server away from other
  // tests in the program.
  testing::PostgresCluster cluster;
  const auto store = open_store(cluster.connection_string());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->add_token("alice", store::Role::Submit, std::string(32, 'a')).ok());
  ASSERT_TRUE(store->add_set(new_set("before")).ok());
  // Several connections idle in the pool when the server goes.
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { (void)store->list_sets({}); });
  for (auto& reader : readers) reader.join();

  cluster.stop(testing::StopMode::Fast);
  std::chrono::duration<double> slowest{0};
  for (const auto& [name, call] : every_call(*store)) {
    const auto started = std::chrono::steady_clock::now();
    const std::optional<StoreError::Kind> failed = call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    slowest = std::max(slowest, took);
    EXPECT_LT(took, kHang) << name;
    // A call that succeeds gives an empty optional, which differs from Unavailable, so an
    // unexpected success fails here as well.
    EXPECT_EQ(failed, StoreError::Kind::Unavailable) << name;
  }
  EXPECT_FALSE(store->reachable());
  std::printf("slowest call while the server was stopped: %.3f s\n", slowest.count());

  cluster.start();
  EXPECT_TRUE(store->reachable());
  // Runs through the same store object, whose earlier connections ended with the stop, so it
  // passes only if the store connects anew by itself.
  for (const auto& [name, call] : every_call(*store)) EXPECT_EQ(call(), std::nullopt) << name;
  EXPECT_EQ(store->find_token(std::string(32, 'a'))->value().name, "alice");
  // new_set stored the set as "verified" by default. The "failed" verdict comes from
  // add_verification in the second run of the list, as the first run was refused.
  EXPECT_EQ(store->find_set("before")->value().latest->verdict, "failed");
}

TEST(PostgresStore, AServerKilledAndRestartedKeepsEverySetAcknowledged) {
  TALVANE_REQUIRE_POSTGRES();
  testing::PostgresCluster cluster;
  const auto store = open_store(cluster.connection_string());
  ASSERT_NE(store, nullptr);
  constexpr int kSets = 200;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([&, writer] {
      // Writers split the ids by stride: writer 1 takes 1, 5, 9 and so on up to 197. Together the
      // four add each id from 0 to 199 exactly once.
      for (int i = writer; i < kSets; i += 4) {
        if (!store->add_set(new_set("set-" + std::to_string(i))).ok()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Stops the test here unless all 200 adds were acknowledged; otherwise a set missing after the
  // restart would prove nothing about durability.
  ASSERT_EQ(failures, 0);

  cluster.kill();
  // A backend may outlive its postmaster by a moment; once it is gone too,
  // the call is Unavailable.
  auto while_dead = store->list_sets({});
  // Both outcomes are accepted, since the timing decides which one occurs; only the kind of a
  // failure is fixed.
  if (!while_dead.ok()) {
    EXPECT_EQ(while_dead.error().kind, StoreError::Kind::Unavailable);
  }
  cluster.start();

  // The first lookup after the restart must already succeed, with no retry by the test, although
  // the server behind the store's earlier connections was killed.
  for (int i = 0; i < kSets; ++i) {
    auto found = store->find_set("set-" + std::to_string(i));
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_TRUE(found->has_value()) << "set-" << i;
  }
  store::SetQuery everything;
  everything.limit = 1000;
  // The lookups above show that no set was lost; the exact count shows that none was added or
  // doubled by recovery.
  EXPECT_EQ(store->list_sets(everything)->sets.size(), static_cast<std::size_t>(kSets));
  EXPECT_TRUE(store->add_set(new_set("after")).ok());
}

}  // namespace
}  // namespace talvane
