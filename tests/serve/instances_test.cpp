// Three instances of the review service sharing one PostgreSQL database and
// one objects folder, as behind a load balancer: a set uploaded through one is
// read, listed, paged and downloaded through every one; a session signed in on
// one is valid on the others; a token revoked is refused by all at once; and
// one idempotency key sent to two instances at the same moment keeps one set.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serve/instance_group.hpp"
#include "support/fixture_directory.hpp"
#include "support/postgres_cluster.hpp"

namespace {

using talvane::testing::CheckScope;
using talvane::testing::seconds_since;
using talvane::testing::InstanceGroup;
using talvane::testing::UploadClients;
using talvane::testing::UploadLedger;
using Clock = std::chrono::steady_clock;

// Also the modulus that picks the two senders' targets in the last test; it must be at least 2
// there, or both would go to the same instance.
constexpr std::size_t kInstances = talvane::testing::kInstancesOfADeployment;
constexpr std::size_t kClients = 4;
constexpr int kSets = 3000;

using ServeInstances = talvane::testing::DeploymentTest;

TEST_F(ServeInstances, SetsUploadedThroughAnyInstanceAreReadListedAndDownloadedThroughEvery) {
  const Clock::time_point start = Clock::now();
  {
    // The block ends the clients' life before anything is read back, and the upload time taken
    // after it covers their joining and destruction.
    UploadClients clients(*group_, submitter_, ledger_, kClients, kSets);
    clients.join();
  }
  const double uploading = seconds_since(start);
  // The 503s and unanswered requests are only printed below, so they are allowed as long as the
  // number of acknowledged sets still comes to kSets.
  EXPECT_EQ(ledger_.acknowledged_count(), static_cast<std::size_t>(kSets));

  const Clock::time_point reading = Clock::now();
  const talvane::testing::CheckFigures figures =
      check_uploads(*group_, reviewer_, ledger_, CheckScope{.every_instance = true, .download_every = 50});
  // Equality catches both directions: fewer means a set was lost, more means one was stored twice.
  EXPECT_EQ(figures.listed, static_cast<std::size_t>(kSets));
  std::printf("instances: %d sets uploaded by %zu clients over %zu instances in %.1f s (%.0f sets/s), %zu 503s, "
              "%zu unanswered; %zu reads through every instance in %.1f s\n",
              kSets, kClients, kInstances, uploading, kSets / uploading, ledger_.unavailable_count(),
              ledger_.unanswered_count(), figures.reads, seconds_since(reading));
}

// The cookie a sign-in answer sets: "talvane_session=..." without its attributes.
std::string session_of(const httplib::Result& signed_in) {
  // The result is dereferenced unchecked, so the caller must first assert that an answer came.
  // "talvane_session=abc; HttpOnly" gives "talvane_session=abc"; with no semicolon find gives npos
  // and the whole value is returned.
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}

// Checks the same requests before and after the revocation. The first loop is what gives the
// second its meaning: a 401 or 303 there can only be put down to the revocation if the token and
// session were accepted before it.
TEST_F(ServeInstances, ASessionHoldsOnEveryInstanceAndARevokedTokenIsRefusedByAllAtOnce) {
  ASSERT_TRUE(upload_numbered_set(*group_, submitter_, 1, 0, ledger_));
  const std::string id = ledger_.acknowledged_uploads().front().id;

  const httplib::Result signed_in =
      group_->client(0)->Post("/login", "token=" + reviewer_, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303) << signed_in->body;
  // The cookie is passed by hand with each request because httplib's client keeps no cookies.
  const httplib::Headers cookie = {{"Cookie", session_of(signed_in)}};
  for (std::size_t n = 0; n < kInstances; ++n) {
    SCOPED_TRACE("instance " + std::to_string(n));
    const httplib::Result page = group_->client(n)->Get("/sets/" + id, cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << "the session signed in on instance 0 is not valid here";
    const httplib::Result api = group_->client(n, reviewer_)->Get("/api/v1/sets/" + id);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200);
  }

  // Nothing waits or retries between this call and the loop, so an instance that went on accepting
  // the token from a cache, even briefly, would fail the test.
  group_->revoke_token("rita");
  for (std::size_t n = 0; n < kInstances; ++n) {
    SCOPED_TRACE("instance " + std::to_string(n));
    const httplib::Result api = group_->client(n, reviewer_)->Get("/api/v1/sets/" + id);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 401) << "a revoked token was taken";
    const httplib::Result page = group_->client(n)->Get("/sets/" + id, cookie);
    ASSERT_TRUE(page);
    // A page request with a dead session is redirected to "/", while the API call above with the
    // dead token gets a plain 401.
    EXPECT_EQ(page->status, 303) << "a session of a revoked token was taken";
    EXPECT_EQ(page->get_header_value("Location"), "/");
    // Guards against a revocation that passes the checks above by refusing everyone.
    const httplib::Result other = group_->client(n, submitter_)->Get("/api/v1/sets/" + id);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << "another token was refused with it";
  }
}

TEST_F(ServeInstances, OneIdempotencyKeySentToTwoInstancesAtOnceKeepsOneSet) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    // Every round has a number, and so a key, of its own: 1000 to 1011. A repeated key would meet
    // a set already stored instead of a race.
    const int number = 1000 + round;
    const talvane::tools::EvidenceSet set = talvane::testing::numbered_set(number);
    const httplib::MultipartFormDataItems parts = talvane::testing::set_parts(set.manifest, set.log, set.asset);
    const httplib::Headers key = {{"Idempotency-Key", talvane::testing::key_of(number)}};
    ledger_.tried(number);
    // The count must match the number of senders. Each one builds its client before arriving, so
    // that only the two posts are left to overlap once both are released.
    std::latch together(2);
    std::vector<std::thread> senders;
    for (std::size_t side = 0; side < 2; ++side) {
      // The pair moves on by one each round: 0 and 1, then 1 and 2, and with three instances round
      // 2 wraps to 2 and 0.
      const std::size_t n = (static_cast<std::size_t>(round) + side) % kInstances;
      // The loop's n is copied because it ends with the iteration; the latch, key and parts are
      // taken by reference and outlive the thread through the join below.
      senders.emplace_back([&, n] {
        const std::unique_ptr<httplib::Client> client = group_->client(n, submitter_);
        together.arrive_and_wait();
        const httplib::Result answer = client->Post("/api/v1/sets", key, parts);
        // Both senders must get 201, the later one too; a conflict, an error or no answer at all
        // is noted as a fault.
        if (answer && answer->status == 201) return ledger_.acknowledged(number, answer->body);
        ledger_.fault("key " + talvane::testing::key_of(number) + " on instance " + std::to_string(n) + ": " +
                      (answer ? std::to_string(answer->status) + " " + answer->body
                              : httplib::to_string(answer.error())));
      });
    }
    for (std::thread& sender : senders) sender.join();
  }
  // Both answers named one set (the ledger notes two), and the listing holds one per key.
  check_uploads(*group_, reviewer_, ledger_, CheckScope{.every_instance = true, .download_every = 1});
  // Twelve rounds send 24 requests, yet 12 is expected: two acknowledgements of one number count
  // once.
  EXPECT_EQ(ledger_.acknowledged_count(), static_cast<std::size_t>(kRounds));
}

}  // namespace
