// A real PostgreSQL 15 server for one test program: initdb into a fresh
// temporary folder, started with pg_ctl, listening only on a Unix socket in
// that folder, with fsync and synchronous commit on (the tests check what
// survives a crash). It can be stopped, started again and killed with
// SIGKILL, as an operator or a crash would.
//
// The server programs are Debian's (/usr/lib/postgresql/15/bin), or those in
// the folder TALVANE_POSTGRES_BIN names. The server refuses to run as root:
// when the tests run as root (as continuous integration does), every server
// program runs as the `postgres` user, and the folder belongs to it.
//
// Example:
//   TALVANE_REQUIRE_POSTGRES();
//   talvane::testing::PostgresCluster cluster;
//   auto store = open_postgres_store(cluster.create_database("t1"), 4);
//   cluster.stop(talvane::testing::StopMode::Fast);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvane::testing {

/// The folder holding initdb, pg_ctl and postgres, or nothing when they are absent
/// (or the tests run as root and there is no `postgres` user to run them as).
[[nodiscard]] std::optional<std::filesystem::path> find_postgres_programs();

/// How pg_ctl stops the server.
enum class StopMode {
  Fast,       ///< ends the sessions, checkpoints, shuts down cleanly
  Immediate,  ///< quits at once; the next start recovers from the log
};

class PostgresCluster {
 public:
  /// Makes and starts a cluster with the database `talvane`; throws, with the
  /// server's log, when it cannot.
  PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;
  /// Stops the server (immediately) and removes its folder.
  ~PostgresCluster();

  /// A libpq connection string to the database `talvane`.
  [[nodiscard]] std::string connection_string() const { return connection_string("talvane"); }
  /// A libpq connection string to the database `database`.
  [[nodiscard]] std::string connection_string(const std::string& database) const;
  /// Creates the empty database `name`; gives its connection string. Throws when it cannot.
  std::string create_database(const std::string& name);
  /// Runs the SQL text `sql` on `database`; gives the first column of the
  /// first row of its last result (empty when none). Throws on an error.
  std::string execute(const std::string& database, const std::string& sql) const;

  /// Stops the server with pg_ctl and waits until it has; throws when it does not.
  void stop(StopMode mode = StopMode::Fast);
  /// Starts the server again. After kill(), first waits until every process
  /// of the old server has ended and removes its lock files; throws when the
  /// server does not start in time.
  void start();
  /// Sends SIGKILL to the postmaster, as a crash of its machine would end it.
  void kill();

  /// The folder holding everything: the data folder, the socket, the log.
  [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }
  /// The data folder (initdb's -D).
  [[nodiscard]] std::filesystem::path data_folder() const { return folder_ / "data"; }
  /// The folder holding the server's Unix socket.
  [[nodiscard]] const std::filesystem::path& socket_folder() const noexcept { return folder_; }
  /// The port number, part of the socket's name.
  [[nodiscard]] int port() const noexcept { return port_; }
  /// What the server has written to its log so far.
  [[nodiscard]] std::string log() const;

 private:
  void run_server_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& what) const;
  // Waits until no process has the data folder as its working directory (the
  // postmaster and its backends do), then removes the lock files a dead
  // postmaster left behind.
  void clear_after_crash();

  std::filesystem::path programs_;
  std::filesystem::path folder_;
  int port_ = 0;
  bool running_ = false;
};

/// Skips the test when PostgreSQL's server is absent, or fails it where prerequisites are required.
#define TALVANE_REQUIRE_POSTGRES()                                                                          \
  do {                                                                                                      \
    if (!::talvane::testing::find_postgres_programs()) {                                                    \
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "PostgreSQL 15's server is not installed (package postgresql)"; \
      GTEST_SKIP() << "PostgreSQL 15's server is not installed (package postgresql)";                      \
    }                                                                                                       \
  } while (false)

}  // namespace talvane::testing
