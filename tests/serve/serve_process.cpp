/*
 * Runs the talvane program as a child process for tests and gives them HTTP clients for it.
 * storage_arguments turns a data folder into command-line options, with a database added when
 * PostgreSQL is chosen; add_token and the folder constructor both use it, so a token added for a
 * folder is known to a service started on that folder. Once the service reports its port, a
 * background thread collects its output until stop() or kill(), and child_lock_ guards the child
 * between that thread and the test's calls.
 */
#include "serve/serve_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <utility>

#include "support/postgres_cluster.hpp"
#include "support/run_talvane.hpp"

namespace talvane::testing {
namespace {

// The PostgreSQL server of a test program serving from it: started before
// its first test (skipped, or failed where prerequisites are required, when
// the server is not installed) and stopped after its last.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!serving_from_postgres()) return;
    if (!find_postgres_programs()) {
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "PostgreSQL 15's server is not installed (package postgresql)";
      GTEST_SKIP() << "PostgreSQL 15's server is not installed (package postgresql)";
    }
    cluster = std::make_unique<PostgresCluster>();
  }
  // The pointer is empty when SetUp started no server; resetting it then does nothing.
  void TearDown() override { cluster.reset(); }

  std::unique_ptr<PostgresCluster> cluster;
  std::mutex databases_lock;
  // Keys are compared as written, so "d" and "./d" would get two databases.
  std::map<std::filesystem::path, std::string> databases;  // data folder -> connection string
};

// Runs during static initialization, so the environment is registered before the tests start
// without any test program having to ask for it.
PostgresEnvironment* const postgres_environment = [] {
  auto* environment = new PostgresEnvironment;
  ::testing::AddGlobalTestEnvironment(environment);  // gtest owns it
  return environment;
}();

}  // namespace

bool serving_from_postgres() {
  // An unset variable or any other spelling means the service is run without PostgreSQL.
  const char* chosen = std::getenv("TALVANE_TEST_STORE");
  return chosen != nullptr && std::string(chosen) == "postgresql";
}

PostgresCluster& test_postgres() {
  if (!postgres_environment->cluster) throw std::logic_error("this test program does not serve from PostgreSQL");
  return *postgres_environment->cluster;
}

std::vector<std::string> storage_arguments(const std::filesystem::path& data) {
  std::vector<std::string> arguments = {"--data", data.string()};
  if (!serving_from_postgres()) return arguments;
  PostgresCluster& cluster = test_postgres();
  // Held through the creation as well, so two threads can neither take the same database name nor
  // create two databases for one folder.
  const std::lock_guard<std::mutex> hold(postgres_environment->databases_lock);
  auto& databases = postgres_environment->databases;
  auto found = databases.find(data);
  // The first folder gets talvane_1, the next talvane_2. A folder seen before keeps its database,
  // so a service restarted on it finds what the earlier one stored.
  if (found == databases.end()) {
    const std::string name = "talvane_" + std::to_string(databases.size() + 1);
    found = databases.emplace(data, cluster.create_database(name)).first;
  }
  arguments.insert(arguments.end(), {"--database", found->second});
  return arguments;
}

std::string add_token(const std::filesystem::path& data, const std::string& name, const std::string& role) {
  std::vector<std::string> arguments = {"serve", "token", "add", "--name", name, "--role", role};
  const std::vector<std::string> storage = storage_arguments(data);
  arguments.insert(arguments.end(), storage.begin(), storage.end());
  const RunResult run = run_talvane(arguments);
  if (run.status != 0) throw std::runtime_error("token add failed: " + run.err);
  std::string token = run.out;
  while (!token.empty() && token.back() == '\n') token.pop_back();
  return token;
}

ServeProcess::ServeProcess(std::filesystem::path data, std::vector<std::string> extra) {
  start(storage_arguments(data), extra);
}

ServeProcess::ServeProcess(const ExplicitStorage& storage, std::vector<std::string> extra) {
  // The options are used as given: no database is looked up or created for them.
  start(storage.arguments, extra);
}

void ServeProcess::start(std::vector<std::string> arguments, const std::vector<std::string>& extra) {
  arguments.insert(arguments.begin(), "serve");
  // Port 0 lets the system pick a free port, so services can run side by side; the real one is
  // read from the log line below. The extra options come last.
  arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ChildOptions options;
  options.no_input = true;
  options.time_limit_seconds = 600;  // a service that never stops fails its test
  child_ = std::make_unique<ChildProcess>(TALVANE_PROGRAM, arguments, options);
  const std::regex listening(R"re("event":"listening","address":"127\.0\.0\.1:([0-9]+)")re");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::smatch found;
  while (std::chrono::steady_clock::now() < deadline) {
    child_->collect(50);
    const std::string& err = child_->err();
    if (std::regex_search(err, found, listening)) {
      port_ = std::stoi(found[1]);
      // Must be set before the thread starts, or its loop could end at once.
      reading_ = true;
      reader_ = std::thread([this] {
        while (reading_) {
          {
            // Held for the collecting only and released before the sleep, so that signal() and
            // log() can get their turn.
            const std::lock_guard<std::mutex> hold(child_lock_);
            child_->collect(0);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      return;
    }
  }
  // The reader thread has not been started on this path, so the destructor's join is not missed.
  throw std::runtime_error("talvane serve did not start listening: " + child_->err());
}

ServeProcess::~ServeProcess() {
  // A test that returned early still ends its service and joins the reader; destroying a joinable
  // std::thread would terminate the program.
  if (!ended_) kill();
}

std::unique_ptr<httplib::Client> ServeProcess::client(const std::string& token) const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(5, 0);
  client->set_read_timeout(60, 0);
  client->set_write_timeout(60, 0);
  // Without a token no Authorization header is sent, as needed for sign-in and for requests that
  // carry only a cookie.
  if (!token.empty()) client->set_bearer_token_auth(token);
  return client;
}

void ServeProcess::stop_reading() {
  reading_ = false;
  if (reader_.joinable()) reader_.join();
}

RunResult ServeProcess::stop() {
  ended_ = true;
  // Comes before end_with, which is called without the lock and so must not overlap with the
  // reader's collecting. kill() keeps the same order.
  stop_reading();
  return child_->end_with(SIGTERM);
}

void ServeProcess::kill() {
  ended_ = true;
  stop_reading();
  (void)child_->end_with(SIGKILL);
}

void ServeProcess::signal(int signal) {
  const std::lock_guard<std::mutex> hold(child_lock_);
  child_->send(signal);
}

std::string ServeProcess::log() {
  const std::lock_guard<std::mutex> hold(child_lock_);
  // Picks up lines written since the reader's last turn, so a request just answered is not missed
  // for that reason.
  child_->collect(0);
  return child_->err();
}

httplib::MultipartFormData file_part(const std::string& name, std::string content, const std::string& filename) {
  return {name, std::move(content), filename, "application/octet-stream"};
}

httplib::MultipartFormDataItems set_parts(const std::string& manifest, const std::string& log,
                                          const std::string& asset) {
  // Every part has a file name, so each is sent as a file and not as a plain form field.
  return {file_part("manifest", manifest, "provenance.json"), file_part("log", log, "actions.jsonl"),
          file_part("asset", asset, "sprite.png")};
}

}  // namespace talvane::testing
