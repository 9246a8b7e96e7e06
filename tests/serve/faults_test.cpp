// Three instances of the review service on one PostgreSQL database and one
// objects folder, with uploads streaming in while something fails: an
// instance killed with SIGKILL (several times, started again each time), the
// database stopped for ten seconds, the database killed with SIGKILL and
// recovering from its log, and clients whose connection breaks before the
// answer. Clients retry with their idempotency key, on the next instance.
// After each fault every 201 holds: the same JSON, the same bytes, exactly
// one set per acknowledged upload and per key (check_uploads).
//
// The kill moments are random: the seed is printed, and TALVANE_CRASH_SEED
// runs the same moments again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serve/instance_group.hpp"
#include "serve/raw_connection.hpp"
#include "support/fixture_directory.hpp"
#include "support/postgres_cluster.hpp"

namespace {

using talvane::testing::CheckScope;
using talvane::testing::seconds_since;
using talvane::testing::InstanceGroup;
using talvane::testing::set_parts;
using talvane::testing::StopMode;
using talvane::testing::UploadClients;
using talvane::testing::UploadLedger;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kInstances = talvane::testing::kInstancesOfADeployment;
constexpr std::size_t kClients = 4;
// Uploads go on until the fault is over and this many more were acknowledged.
constexpr std::size_t kAcknowledgedAround = 100;
constexpr int kUnbounded = 1 << 30;
// How long the database stays down.
constexpr seconds kOutage{10};
// How long an instance may take to see the database again once it is back.
constexpr seconds kRecoveryBound{30};
// Why a wait for more acknowledged uploads failed.
constexpr const char* kStalled = "uploads stopped being acknowledged (the clients ended, or stalled for two minutes)";
// Upload numbers of the requests the tests make themselves, apart from the clients'.
constexpr int kOwnNumbers = 1 << 24;

std::uint64_t chosen_seed() {
  if (const char* given = std::getenv("TALVANE_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

class ServeFaults : public talvane::testing::DeploymentTest {
 protected:
  // Holds everything to the ledger and prints the test's line of figures.
  void check_and_report(const char* fault, Clock::time_point start) {
    const talvane::testing::CheckFigures figures =
        check_uploads(*group_, reviewer_, ledger_, CheckScope{.every_instance = false, .download_every = 1});
    std::printf("%s: %zu sets acknowledged (%zu listed) in %.1f s; %zu 503s, %zu requests unanswered, %zu uploads "
                "given up\n",
                fault, ledger_.acknowledged_count(), figures.listed, seconds_since(start),
                ledger_.unavailable_count(), ledger_.unanswered_count(), ledger_.given_up_count());
  }

  // Waits until every instance's /healthz answers 200; false when one does not within kRecoveryBound.
  bool wait_until_healthy() {
    const auto deadline = Clock::now() + kRecoveryBound;
    for (std::size_t n = 0; n < group_->size(); ++n) {
      for (;;) {
        const httplib::Result health = group_->client(n)->Get("/healthz");
        if (health && health->status == 200) break;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(100));
      }
    }
    return true;
  }
};

TEST_F(ServeFaults, InstancesKilledMidStreamLoseNothingAcknowledgedWhileTheOthersGoOn) {
  constexpr int kKills = 3;
  const std::uint64_t seed = chosen_seed();
  std::printf("instance kills: seed %llu (TALVANE_CRASH_SEED=%llu repeats it)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> delay(50, 1000);
  const Clock::time_point start = Clock::now();
  UploadClients clients(*group_, submitter_, ledger_, kClients, kUnbounded);
  for (int kill = 0; kill < kKills; ++kill) {
    const std::size_t victim = static_cast<std::size_t>(kill) % kInstances;
    std::this_thread::sleep_for(milliseconds(delay(random)));
    group_->kill(victim);
    // The others go on: uploads keep being acknowledged while it is down.
    ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround / 2)) << kStalled;
    group_->restart(victim);
  }
  ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround)) << kStalled;
  clients.stop();
  check_and_report("instance kills", start);
}

// The answer to a request that needs the database while it is down: 503 with Retry-After.
void expect_unavailable(const httplib::Result& answer, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 503) << answer->body;
  EXPECT_TRUE(answer->has_header("Retry-After"));
}

TEST_F(ServeFaults, TheDatabaseStoppedForTenSecondsIsAnswered503AndEveryInstanceRecoversAlone) {
  const Clock::time_point start = Clock::now();
  UploadClients clients(*group_, submitter_, ledger_, kClients, kUnbounded);
  ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround));
  const std::string kept = ledger_.acknowledged_uploads().front().id;
  const httplib::Result signed_in =
      group_->client(0)->Post("/login", "token=" + reviewer_, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  const std::string set_cookie = signed_in->get_header_value("Set-Cookie");
  const httplib::Headers session = {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};
  cluster_->stop(StopMode::Fast);
  const Clock::time_point stopped = Clock::now();

  // Meanwhile each instance answers whatever needs the database at once with
  // 503 and Retry-After (an upload: the problem `unavailable`), and its health says so.
  double slowest = 0;
  int own = kOwnNumbers;
  while (Clock::now() - stopped < kOutage - seconds(2)) {
    for (std::size_t n = 0; n < kInstances; ++n) {
      const talvane::tools::EvidenceSet set = talvane::testing::numbered_set(own);
      const httplib::Headers key = {{"Idempotency-Key", talvane::testing::key_of(own)}};
      ledger_.tried(own++);
      const std::unique_ptr<httplib::Client> anyone = group_->client(n);
      const std::unique_ptr<httplib::Client> reviewer = group_->client(n, reviewer_);
      const std::unique_ptr<httplib::Client> submitter = group_->client(n, submitter_);
      const struct {
        const char* what;
        std::function<httplib::Result()> ask;
      } requests[] = {
          {"/healthz", [&] { return anyone->Get("/healthz"); }},
          {"an upload",
           [&] { return submitter->Post("/api/v1/sets", key, set_parts(set.manifest, set.log, set.asset)); }},
          {"a listing", [&] { return reviewer->Get("/api/v1/sets"); }},
          {"a set's JSON", [&] { return reviewer->Get("/api/v1/sets/" + kept); }},
          {"a download", [&] { return reviewer->Get("/api/v1/sets/" + kept + "/files/asset"); }},
          {"the metrics", [&] { return anyone->Get("/metrics"); }},
          {"a sign-in",
           [&] { return anyone->Post("/login", "token=" + reviewer_, "application/x-www-form-urlencoded"); }},
          {"the signed-in web view", [&] { return anyone->Get("/", session); }},
      };
      for (const auto& request : requests) {
        const Clock::time_point asked = Clock::now();
        const httplib::Result answer = request.ask();
        slowest = std::max(slowest, seconds_since(asked));
        expect_unavailable(answer, "instance " + std::to_string(n) + ": " + request.what);
        if (answer && std::string_view(request.what) == "an upload") {
          EXPECT_NE(answer->body.find("urn:talvane:problem:unavailable"), std::string::npos) << answer->body;
        }
      }
    }
    std::this_thread::sleep_for(milliseconds(500));
  }
  std::this_thread::sleep_until(stopped + kOutage);
  cluster_->start();
  const Clock::time_point back = Clock::now();
  ASSERT_TRUE(wait_until_healthy()) << "an instance did not see the database again";
  const double recovery = seconds_since(back);

  // And takes uploads again, without a restart.
  for (std::size_t n = 0; n < kInstances; ++n) {
    const talvane::tools::EvidenceSet set = talvane::testing::numbered_set(own);
    ledger_.tried(own);
    const httplib::Result upload =
        group_->client(n, submitter_)
            ->Post("/api/v1/sets", {{"Idempotency-Key", talvane::testing::key_of(own)}},
                   talvane::testing::set_parts(set.manifest, set.log, set.asset));
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 201) << "instance " << n << ": " << upload->body;
    if (upload->status == 201) ledger_.acknowledged(own, upload->body);
    ++own;
  }
  ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround)) << kStalled;
  clients.stop();
  std::printf("database stopped for %lld s: requests answered in %.2f s at most meanwhile; every "
              "instance healthy %.1f s after the start\n",
              static_cast<long long>(kOutage.count()), slowest, recovery);
  check_and_report("database stopped", start);
}

TEST_F(ServeFaults, TheDatabaseKilledAndRecoveredFromItsLogKeepsEverythingAcknowledged) {
  const Clock::time_point start = Clock::now();
  UploadClients clients(*group_, submitter_, ledger_, kClients, kUnbounded);
  ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround));
  cluster_->kill();
  cluster_->start();
  ASSERT_TRUE(wait_until_healthy()) << "an instance did not see the database again";
  ASSERT_TRUE(clients.wait_for_acknowledged(kAcknowledgedAround)) << kStalled;
  clients.stop();
  check_and_report("database killed", start);
}

// A whole upload of set `number` with its idempotency key, as raw bytes.
std::string raw_upload(const std::string& token, int number) {
  const talvane::tools::EvidenceSet set = talvane::testing::numbered_set(number);
  const std::string body = talvane::testing::form_part("manifest", "provenance.json", set.manifest) +
                           talvane::testing::form_part("log", "actions.jsonl", set.log) +
                           talvane::testing::form_part("asset", "sprite.png", set.asset) +
                           talvane::testing::form_end();
  return talvane::testing::upload_head(token, body.size(),
                                       "Idempotency-Key: " + talvane::testing::key_of(number) + "\r\n") +
         body;
}

TEST_F(ServeFaults, AClientWhoseConnectionBrokeBeforeTheAnswerRetriesItsKeyIntoOneSet) {
  // How the first attempt ends: sent whole, then a reset at once, an orderly
  // close at once, or a reset once the instance had a moment to take it in;
  // or a reset half way through its body, so that it can never be kept.
  enum class Ending { ResetAtOnce, CloseAtOnce, ResetAfterAWhile, ResetHalfWay };
  constexpr Ending kEndings[] = {Ending::ResetAtOnce, Ending::CloseAtOnce, Ending::ResetAfterAWhile,
                                 Ending::ResetHalfWay};
  constexpr int kRounds = 32;
  int sent_whole = 0;
  const Clock::time_point start = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    const int number = kOwnNumbers + round;
    const Ending ending = kEndings[round % 4];
    ledger_.tried(number);
    {
      talvane::testing::RawConnection first(group_->port(static_cast<std::size_t>(round) % kInstances));
      const std::string upload = raw_upload(submitter_, number);
      const bool whole = ending != Ending::ResetHalfWay;
      ASSERT_TRUE(first.send(whole ? upload : upload.substr(0, upload.size() / 2)));
      sent_whole += whole ? 1 : 0;
      if (ending == Ending::ResetAfterAWhile) std::this_thread::sleep_for(milliseconds(20));
      if (ending == Ending::CloseAtOnce) first.finish_sending();
      if (ending != Ending::CloseAtOnce) first.reset();
    }
    // The retry goes to the next instance, and may meet the first attempt still in hand there.
    EXPECT_TRUE(upload_numbered_set(*group_, submitter_, number, static_cast<std::size_t>(round + 1), ledger_));
  }
  // Which way the retries went: the instances logged a 201 for every retry,
  // and one for each first attempt they kept though its answer was lost.
  std::size_t answered = 0;
  for (std::size_t n = 0; n < kInstances; ++n) {
    const std::string log = group_->log(n);
    const std::string created = R"("method":"POST","path":"/api/v1/sets","status":201)";
    for (std::size_t at = log.find(created); at != std::string::npos; at = log.find(created, at + 1)) ++answered;
  }
  std::printf("connections broken before the answer: %zu first attempts kept of %d sent whole (and %d cut half "
              "way), each retry given the set its key names\n",
              answered - static_cast<std::size_t>(kRounds), sent_whole, kRounds - sent_whole);
  check_and_report("connections broken before the answer", start);
}

}  // namespace
