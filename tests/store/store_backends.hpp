// The databases the store's tests run against: each test that holds for
// every implementation of store::Store runs once on SQLite and once on
// PostgreSQL. A SQLite database is a file in a fresh folder; a PostgreSQL
// database is a fresh database in the one cluster the test program starts
// (support/postgres_cluster.hpp), so a test costs a CREATE DATABASE, not a
// server.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "store/store.hpp"
#include "support/fixture_directory.hpp"
#include "support/postgres_cluster.hpp"
#include "talvane/result.hpp"

namespace talvane::testing {

enum class Backend { Sqlite, Postgres };

/// "Sqlite" or "Postgres", for the tests' names.
[[nodiscard]] std::string backend_name(const ::testing::TestParamInfo<Backend>& info);

/// The PostgreSQL cluster of this test program, started at its first use.
[[nodiscard]] PostgresCluster& shared_postgres_cluster();

/// One fresh database of one backend.
class StoreDatabase {
 public:
  explicit StoreDatabase(Backend backend);

  /// Opens a store on the database (again: it keeps what an earlier store kept).
  [[nodiscard]] Result<std::unique_ptr<store::Store>, store::StoreError> try_open(unsigned connections = 8) const;
  /// The same; a failure fails the test and gives nullptr.
  [[nodiscard]] std::unique_ptr<store::Store> open(unsigned connections = 8) const;
  /// Runs `sql` on the database, beside any store (to play a newer program's migration).
  void execute(const std::string& sql) const;

 private:
  Backend backend_;
  FixtureDirectory folder_;
  std::string postgres_;  ///< the PostgreSQL database's connection string
  std::string postgres_name_;
};

/// Skips (or, where prerequisites are required, fails) a PostgreSQL test without a server.
#define TALVANE_REQUIRE_BACKEND(backend)                                   \
  do {                                                                     \
    if ((backend) == ::talvane::testing::Backend::Postgres) TALVANE_REQUIRE_POSTGRES(); \
  } while (false)

}  // namespace talvane::testing
