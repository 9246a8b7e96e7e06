// Several `talvane serve` instances on loopback sharing one PostgreSQL
// database and one objects folder, as a deployment behind a load balancer
// runs them; and the uploads clients spread over them.
//
// A client moves on to the next instance when one does not answer or answers
// 503, and sends the same upload again with its idempotency key, as a client
// behind a load balancer is sent elsewhere: so a fault of one instance or of
// the database costs a retry, never a set, and each key must give one set.
// Every 201 is kept in an UploadLedger, which afterwards holds the shared
// database and folder to what was acknowledged (check_uploads).
//
// Example:
//   PostgresCluster cluster;
//   InstanceGroup group(folder / "objects", cluster.create_database("shared"), 3);
//   const std::string token = group.add_token("studio", "submit");
//   UploadLedger ledger;
//   upload_numbered_set(group, token, 7, 0, ledger);
//   check_uploads(group, reviewer, ledger, {});
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/serve_process.hpp"
#include "support/fixture_directory.hpp"
#include "support/postgres_cluster.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {

/// The instances of one deployment: each started with `--data SHARED
/// --database CONNINFO`, killed and started again by the test.
class InstanceGroup {
 public:
  /// At most this many instances.
  static constexpr std::size_t kMostInstances = 4;

  /// Starts `count` instances on the objects folder `data` and the database `database`.
  InstanceGroup(std::filesystem::path data, std::string database, std::size_t count);
  /// Stops reading the logs; the instances are killed.
  ~InstanceGroup();
  InstanceGroup(const InstanceGroup&) = delete;
  InstanceGroup& operator=(const InstanceGroup&) = delete;

  [[nodiscard]] std::size_t size() const noexcept { return instances_.size(); }
  /// The port instance `n` listens on now; 0 while it is down. Safe from any thread.
  [[nodiscard]] int port(std::size_t n) const noexcept { return ports_[n].load(); }
  /// A client of instance `n` with `token` (none when empty): a 10 s wait for
  /// an answer, within which a request must be answered even while the
  /// database is down. Safe from any thread.
  [[nodiscard]] std::unique_ptr<httplib::Client> client(std::size_t n, const std::string& token = {}) const;
  /// What instance `n` has logged so far (only from the test's main thread).
  [[nodiscard]] std::string log(std::size_t n);

  /// Ends instance `n` with SIGKILL.
  void kill(std::size_t n);
  /// Starts instance `n` again (after kill()) on a new port.
  void restart(std::size_t n);

  /// `talvane serve token add --database ...`; gives the token, or throws.
  [[nodiscard]] std::string add_token(const std::string& name, const std::string& role) const;
  /// `talvane serve token revoke --database ...`; throws when it fails.
  void revoke_token(const std::string& name) const;

  /// The objects folder every instance shares.
  [[nodiscard]] const std::filesystem::path& data() const noexcept { return data_; }

 private:
  [[nodiscard]] std::vector<std::string> storage() const;

  std::filesystem::path data_;
  std::string database_;
  std::mutex instances_lock_;  // the instances, against a restart
  std::vector<std::unique_ptr<ServeProcess>> instances_;
  std::array<std::atomic<int>, kMostInstances> ports_{};
};

/// The set uploaded as number `number`: distinct asset bytes, so a distinct
/// manifest; the log is the same in every set (one object named by all).
[[nodiscard]] tools::EvidenceSet numbered_set(int number);
/// The idempotency key of upload number `number`.
[[nodiscard]] std::string key_of(int number);

/// The uploads of a run: what was tried, what each 201 said, and what else came back.
class UploadLedger {
 public:
  /// An upload the service acknowledged with 201.
  struct Acknowledged {
    int number = 0;
    std::string body;  ///< the 201's JSON
    std::string id;
  };

  /// Records that upload `number` was sent (at least once).
  void tried(int number);
  /// Records the 201 of upload `number`: its body. A second 201 for the
  /// same number (a retry) must name the same set, or the ledger notes a fault.
  void acknowledged(int number, const std::string& body);
  /// Records an answer no client should get (a 500, a 400, a body that is not JSON...).
  void fault(const std::string& what);
  /// Counts a 503 seen (with or without Retry-After, which is checked).
  void unavailable(bool with_retry_after);
  /// Counts a request that got no answer (refused connection, reset, timeout).
  void unanswered();
  /// Counts an upload given up after its attempts ran out.
  void gave_up();

  [[nodiscard]] std::vector<Acknowledged> acknowledged_uploads() const;
  [[nodiscard]] std::size_t acknowledged_count() const;
  [[nodiscard]] std::vector<int> tried_numbers() const;
  [[nodiscard]] std::vector<std::string> faults() const;
  [[nodiscard]] std::size_t unavailable_count() const noexcept { return unavailable_.load(); }
  [[nodiscard]] std::size_t unanswered_count() const noexcept { return unanswered_.load(); }
  [[nodiscard]] std::size_t given_up_count() const noexcept { return given_up_.load(); }

 private:
  mutable std::mutex mutex_;
  std::map<int, Acknowledged> acknowledged_;  // by number
  std::vector<int> tried_;
  std::vector<std::string> faults_;
  std::atomic<std::size_t> unavailable_{0};
  std::atomic<std::size_t> unanswered_{0};
  std::atomic<std::size_t> given_up_{0};
};

/// How long one upload keeps trying before it gives up: longer than the
/// database's outage in the fault tests and its recovery after.
inline constexpr int kUploadPatienceSeconds = 90;

/// Uploads set `number` with its idempotency key to instance `first`, then
/// to the next instance after each connection failure or 503, until a 201 or
/// kUploadPatienceSeconds pass; records it all in `ledger`. True on a 201.
bool upload_numbered_set(const InstanceGroup& group, const std::string& token, int number, std::size_t first,
                         UploadLedger& ledger);

/// Clients uploading numbered sets, each on its own thread and spreading its
/// uploads over the instances round-robin (upload_numbered_set), from number
/// 0 on until `limit` sets were tried or stop() is called.
class UploadClients {
 public:
  /// Starts `clients` clients uploading with `token`.
  UploadClients(const InstanceGroup& group, std::string token, UploadLedger& ledger, std::size_t clients,
                int limit);
  /// Stops and joins them.
  ~UploadClients();
  UploadClients(const UploadClients&) = delete;
  UploadClients& operator=(const UploadClients&) = delete;

  /// Waits until each client has ended (its uploads all tried, or stopped).
  void join();
  /// Lets every client finish the upload in hand (with its retries) and end; waits for them.
  void stop();
  /// Waits until `count` more uploads than now have been acknowledged; false
  /// when the clients ended first, or after two minutes (something hangs).
  [[nodiscard]] bool wait_for_acknowledged(std::size_t count) const;

 private:
  UploadLedger& ledger_;
  std::atomic<int> next_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> running_{0};
  std::vector<std::thread> threads_;
};

/// What check_uploads reads back.
struct CheckScope {
  /// Read every acknowledged set (and list) through every instance, not only the first.
  bool every_instance = false;
  /// Download the files of every n-th acknowledged set (1: all of them).
  std::size_t download_every = 1;
};

/// What check_uploads found, for the summary line.
struct CheckFigures {
  std::size_t listed = 0;  ///< sets the listing gave (through the first instance)
  std::size_t reads = 0;   ///< set reads and downloads made
};

/// Holds the instances to the ledger, reading with the review token
/// `reviewer`: every acknowledged set is read with the same JSON as its 201
/// and its files byte for byte; the listing (paged with `next`) gives each
/// set once, exactly one set per acknowledged upload (the one its 201 named)
/// and at most one per upload tried, and no set that no upload made. Each
/// fault found fails the test.
CheckFigures check_uploads(const InstanceGroup& group, const std::string& reviewer, const UploadLedger& ledger,
                           const CheckScope& scope);

/// A set as a listing gives it.
struct ListedSet {
  std::string asset_sha256;
  /// The page's text from the set's opening brace on, up to the next set's
  /// or the page's end: the set's JSON followed by a ',' or a ']'.
  std::string text;
};

/// Every set that listing through instance `n` gives, by id, paging with
/// `next`; a set given twice or a page that fails is noted in `faults`.
[[nodiscard]] std::map<std::string, ListedSet> list_every_set(const InstanceGroup& group, std::size_t n,
                                                              const std::string& reviewer,
                                                              std::vector<std::string>& faults);

/// Seconds from `start` to now.
[[nodiscard]] inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A test of a deployment: kInstancesOfADeployment instances sharing a
/// PostgreSQL server of the test's own and one objects folder, a submit token
/// ("studio") and a review token ("rita"), and the ledger of the uploads.
inline constexpr std::size_t kInstancesOfADeployment = 3;
class DeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVANE_REQUIRE_POSTGRES();
    cluster_ = std::make_unique<PostgresCluster>();
    group_ = std::make_unique<InstanceGroup>(folder_.path() / "shared", cluster_->create_database("shared"),
                                             kInstancesOfADeployment);
    submitter_ = group_->add_token("studio", "submit");
    reviewer_ = group_->add_token("rita", "review");
  }

  FixtureDirectory folder_;
  std::unique_ptr<PostgresCluster> cluster_;
  std::unique_ptr<InstanceGroup> group_;
  std::string submitter_, reviewer_;
  UploadLedger ledger_;
};

}  // namespace talvane::testing
