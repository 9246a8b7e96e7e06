/*
 * Gives each store test a fresh database on SQLite or PostgreSQL behind one interface. The
 * constructor settles the backend and, for PostgreSQL, creates the database on the shared cluster;
 * later opens and raw SQL all reach that same database. Opening goes through one fallible path,
 * which a wrapper turns into a test failure and a null pointer.
 */
#include "store/store_backends.hpp"

#include <atomic>
#include <mutex>

#include "store/postgres_store.hpp"
#include "store/sqlite_connection.hpp"
#include "store/sqlite_store.hpp"

namespace talvane::testing {

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

PostgresCluster& shared_postgres_cluster() {
  // Made at the first PostgreSQL test and stopped when the program ends.
  static PostgresCluster cluster;
  return cluster;
}

StoreDatabase::StoreDatabase(Backend backend) : backend_(backend) {
  if (backend_ == Backend::Postgres) {
    // Shared by all objects, so names in the one cluster do not repeat: store_test_1, then
    // store_test_2.
    static std::atomic<int> made{0};
    postgres_name_ = "store_test_" + std::to_string(++made);
    postgres_ = shared_postgres_cluster().create_database(postgres_name_);
  }
}

Result<std::unique_ptr<store::Store>, store::StoreError> StoreDatabase::try_open(unsigned connections) const {
  if (backend_ == Backend::Postgres) return store::open_postgres_store(postgres_, connections);
  return store::open_sqlite_store(folder_.path_of("talvane.db"));
}

std::unique_ptr<store::Store> StoreDatabase::open(unsigned connections) const {
  auto opened = try_open(connections);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
  return opened.ok() ? std::move(*opened) : nullptr;
}

void StoreDatabase::execute(const std::string& sql) const {
  if (backend_ == Backend::Postgres) {
    (void)shared_postgres_cluster().execute(postgres_name_, sql);
    return;
  }
  auto connection = store::SqliteConnection::open(folder_.path_of("talvane.db"), false, 1000);
  // A failed ASSERT returns from this function only; the calling test carries on.
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  ASSERT_EQ((*connection)->execute(sql.c_str()), std::nullopt);
}

}  // namespace talvane::testing
