// The PostgreSQL cluster the store tests start: it keeps what was committed
// across a clean stop and across SIGKILL, and starts again after both.
#include "support/postgres_cluster.hpp"

#include <gtest/gtest.h>

namespace talvane::testing {
namespace {

TEST(PostgresCluster, KeepsCommittedRowsAcrossStopAndKill) {
  TALVANE_REQUIRE_POSTGRES();
  PostgresCluster cluster;
  cluster.execute("talvane", "CREATE TABLE kept(n integer); INSERT INTO kept VALUES (1)");

  cluster.stop(StopMode::Fast);
  EXPECT_THROW((void)cluster.execute("talvane", "SELECT 1"), std::runtime_error);
  cluster.start();
  cluster.execute("talvane", "INSERT INTO kept VALUES (2)");

  // After SIGKILL the dead postmaster's lock files are cleared and the server
  // recovers from its log.
  cluster.kill();
  cluster.start();
  EXPECT_EQ(cluster.execute("talvane", "SELECT count(*) FROM kept"), "2");
  cluster.kill();
  cluster.start();
  EXPECT_EQ(cluster.execute("talvane", "SELECT sum(n) FROM kept"), "3");
}

TEST(PostgresCluster, TwoClustersRunSideBySide) {
  TALVANE_REQUIRE_POSTGRES();
  PostgresCluster one;
  PostgresCluster two;
  EXPECT_NE(one.socket_folder(), two.socket_folder());
  one.create_database("only_in_one");
  EXPECT_EQ(one.execute("postgres", "SELECT count(*) FROM pg_database WHERE datname = 'only_in_one'"), "1");
  EXPECT_EQ(two.execute("postgres", "SELECT count(*) FROM pg_database WHERE datname = 'only_in_one'"), "0");
}

}  // namespace
}  // namespace talvane::testing
