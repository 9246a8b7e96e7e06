// A real `talvane serve` for a test: started as a child process on a free
// loopback port with its own data folder, spoken to over HTTP with a real
// client, stopped (or killed) by the test.
//
// The same tests run against both databases: with TALVANE_TEST_STORE=postgresql
// every service of the test program keeps its sets in a PostgreSQL server the
// program starts for itself (one database per data folder); otherwise in
// SQLite in its data folder. ctest runs each serve test both ways.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace talvane::testing {

class PostgresCluster;

/// Whether this test program's services keep their sets in PostgreSQL.
[[nodiscard]] bool serving_from_postgres();
/// The PostgreSQL server of this test program (only when serving_from_postgres()).
[[nodiscard]] PostgresCluster& test_postgres();
/// The arguments that give a service (or a token command) the data folder
/// `data` and its database: `--data DATA`, and `--database CONNINFO` naming
/// the PostgreSQL database made for `data` when serving from PostgreSQL.
[[nodiscard]] std::vector<std::string> storage_arguments(const std::filesystem::path& data);

/// Makes a token with `talvane serve token add` for `data`; gives the token.
[[nodiscard]] std::string add_token(const std::filesystem::path& data, const std::string& name,
                                    const std::string& role);

/// Storage arguments given as they are (`--data SHARED --database CONNINFO`
/// for instances that share a database), instead of storage_arguments(data).
struct ExplicitStorage {
  std::vector<std::string> arguments;
};

/// One running service.
class ServeProcess {
 public:
  /// Starts `talvane serve` on `data` (storage_arguments) listening on
  /// 127.0.0.1:0, with `extra` arguments, and waits (at most 20 s) for its
  /// listening line.
  explicit ServeProcess(std::filesystem::path data, std::vector<std::string> extra = {});
  /// Starts `talvane serve` with exactly `storage` as its storage arguments, as above.
  explicit ServeProcess(const ExplicitStorage& storage, std::vector<std::string> extra = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  [[nodiscard]] int port() const noexcept { return port_; }
  [[nodiscard]] int pid() const noexcept { return child_->pid(); }
  /// A client of this service with `token` (none when empty), short timeouts.
  [[nodiscard]] std::unique_ptr<httplib::Client> client(const std::string& token = {}) const;
  /// Sends SIGTERM and waits for the end; the run's status and standard error.
  RunResult stop();
  /// Ends it with SIGKILL at once.
  void kill();
  /// Sends `signal` (SIGHUP, say) and leaves it running.
  void signal(int signal);
  /// Standard error so far (the log lines). Safe from any thread.
  [[nodiscard]] std::string log();

 private:
  void start(std::vector<std::string> arguments, const std::vector<std::string>& extra);

  // Stops the log reader and gives the child to the caller's thread alone.
  void stop_reading();

  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  bool ended_ = false;
  // The service writes a line per request to its standard error, a pipe: a
  // thread reads it as it comes, or the service would block on a full pipe
  // after a few hundred requests and stop answering.
  std::mutex child_lock_;
  std::atomic<bool> reading_{false};
  std::thread reader_;
};

/// One file part of an upload.
[[nodiscard]] httplib::MultipartFormData file_part(const std::string& name, std::string content,
                                                   const std::string& filename);

/// The manifest, log and asset of a set, as the parts of an upload.
[[nodiscard]] httplib::MultipartFormDataItems set_parts(const std::string& manifest, const std::string& log,
                                                        const std::string& asset);

}  // namespace talvane::testing
