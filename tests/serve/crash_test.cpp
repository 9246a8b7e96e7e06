// The review service killed with SIGKILL while uploads keep arriving, and
// started again on the same data folder each time. What a 201 acknowledged
// survives every kill: listed, with the same JSON, and its files byte for
// byte; no set is ever visible half kept; and a start leaves nothing of the
// uploads that were cut short (incoming/ empty, every object named by a set).
//
// The kill moments are random: the seed is printed, and TALVANE_CRASH_SEED
// runs the same moments again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sha256.hpp"
#include "explain_sets/explain_fixtures.hpp"
#include "serve/serve_process.hpp"
#include "text/hex_digits.hpp"

namespace {

using talvane::testing::add_token;
using talvane::testing::FixtureDirectory;
using talvane::testing::read_json_line;
using talvane::testing::ServeProcess;
using talvane::testing::text_at;

constexpr int kKills = 6;
constexpr int kUploaders = 2;
// How long uploads run before the kill, drawn from this range.
constexpr int kLeastMilliseconds = 30;
constexpr int kMostMilliseconds = 900;

const char* const kSetFiles[] = {"manifest", "log", "asset"};

// An upload the service acknowledged with 201.
struct Acknowledged {
  std::string body;                 // the 201's JSON
  std::string id;
  std::vector<std::string> files;   // by kSetFiles
  std::vector<std::string> digests; // as the JSON names them
};

// A set as a listing gives it.
struct Listed {
  std::string id;
  std::vector<std::string> digests;  // manifest, log, asset and the signature when there is one
};

std::string sha256_hex(std::string_view bytes) {
  talvane::crypto::Sha256Bytes digest{};
  talvane::crypto::sha256(bytes, digest);
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += talvane::detail::kHexDigits[byte >> 4];
    hex += talvane::detail::kHexDigits[byte & 15];
  }
  return hex;
}

std::uint64_t chosen_seed() {
  if (const char* given = std::getenv("TALVANE_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

// Distinct sets: each has its own asset, so its own manifest too (the log is
// the same in all of them, one object named by every set).
talvane::tools::EvidenceSet numbered_set(int number) {
  return talvane::tools::make_evidence(talvane::testing::sample_entries(),
                                       "asset number " + std::to_string(number) + "\n");
}

// Uploads sets one after another until the service is gone; what got a 201
// goes to `acknowledged`, any other answer to `unexpected`.
void upload_until_killed(int port, const std::string& token, std::atomic<int>& next_number,
                         std::vector<std::pair<std::string, talvane::tools::EvidenceSet>>& acknowledged,
                         std::vector<std::string>& unexpected, std::mutex& mutex) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(30, 0);
  client.set_bearer_token_auth(token);
  for (;;) {
    talvane::tools::EvidenceSet set = numbered_set(next_number++);
    const httplib::Result result =
        client.Post("/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
    if (!result) return;  // killed: this upload's answer is lost, as a crash loses it
    std::lock_guard<std::mutex> lock(mutex);
    if (result->status == 201) {
      acknowledged.emplace_back(result->body, std::move(set));
    } else {
      unexpected.push_back(std::to_string(result->status) + " " + result->body);
    }
  }
}

class ServeCrash : public testing::Test {
 protected:
  void SetUp() override {
    data_ = folder_.path() / "data";
    submitter_ = add_token(data_, "studio", "submit");
    reviewer_ = add_token(data_, "rita", "review");
  }

  // Every set the service lists now, paging through with the cursor, and the pages' texts.
  std::map<std::string, Listed> list_all(ServeProcess& server, std::string& pages) {
    std::map<std::string, Listed> listed;
    const auto client = server.client(reviewer_);
    std::string path = "/api/v1/sets?limit=100";
    for (;;) {
      const httplib::Result page = client->Get(path);
      if (!page || page->status != 200) {
        ADD_FAILURE() << "the listing failed: " << (page ? page->body : httplib::to_string(page.error()));
        return listed;
      }
      pages += page->body;
      const auto document = read_json_line(page->body + "\n");
      if (!document) return listed;
      for (const auto& set : talvane::testing::at(document->root(), {"sets"})->elements()) {
        Listed entry{text_at(set, {"id"}), {}};
        for (const char* file : {"manifest", "log", "asset", "signature"}) {
          const std::string digest = text_at(set, {"files", file, "sha256"});
          if (digest != "<absent>") entry.digests.push_back(digest);
        }
        EXPECT_TRUE(listed.emplace(entry.id, entry).second) << "listed twice: " << entry.id;
      }
      const auto* next = talvane::testing::at(document->root(), {"next"});
      if (next == nullptr || !next->is_string()) return listed;
      path = "/api/v1/sets?limit=100&after=" + httplib::detail::encode_query_param(std::string(next->as_string()));
    }
  }

  // The object file a digest names.
  std::filesystem::path object_path(const std::string& digest) const {
    return data_ / "objects" / digest.substr(0, 2) / digest;
  }

  // What must hold after every start: see the file's header.
  void check_after_start(ServeProcess& server, std::size_t checked_before) {
    EXPECT_TRUE(std::filesystem::is_empty(data_ / "objects" / "incoming")) << "incoming/ not emptied at start";

    std::string pages;
    const std::map<std::string, Listed> listed = list_all(server, pages);
    for (const Acknowledged& set : acknowledged_) {
      SCOPED_TRACE(set.id);
      ASSERT_EQ(listed.count(set.id), 1U) << "an acknowledged set was lost";
      EXPECT_NE(pages.find(set.body), std::string::npos) << "its listed JSON is not the 201's";
      for (std::size_t i = 0; i < set.files.size(); ++i) {
        EXPECT_EQ(talvane::testing::read_file(object_path(set.digests[i])), set.files[i]) << kSetFiles[i];
      }
    }
    // Through HTTP: the sets acknowledged since the last start, and every set
    // listed that no 201 announced (kept, but killed before its answer).
    const auto client = server.client(reviewer_);
    std::set<std::string> acknowledged_ids;
    for (const Acknowledged& set : acknowledged_) acknowledged_ids.insert(set.id);
    for (std::size_t n = checked_before; n < acknowledged_.size(); ++n) {
      const Acknowledged& set = acknowledged_[n];
      SCOPED_TRACE(set.id);
      const httplib::Result read = client->Get("/api/v1/sets/" + set.id);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->body, set.body);
      for (std::size_t i = 0; i < set.files.size(); ++i) {
        const httplib::Result file = client->Get("/api/v1/sets/" + set.id + "/files/" + kSetFiles[i]);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        EXPECT_EQ(file->body, set.files[i]) << kSetFiles[i];
      }
    }
    std::set<std::string> named;
    for (const auto& [id, set] : listed) {
      named.insert(set.digests.begin(), set.digests.end());
      if (acknowledged_ids.count(id) != 0) continue;
      SCOPED_TRACE("unacknowledged " + id);
      unacknowledged_.insert(id);
      for (std::size_t i = 0; i < 3; ++i) {
        const httplib::Result file = client->Get("/api/v1/sets/" + id + "/files/" + kSetFiles[i]);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        EXPECT_EQ(sha256_hex(file->body), set.digests[i]) << "a half set: " << kSetFiles[i];
      }
    }
    // Nothing on disk but what a listed set names.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_ / "objects")) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(named.count(entry.path().filename().string()), 1U) << "an object no set names: " << entry.path();
    }
  }

  void acknowledge(const std::string& body, const talvane::tools::EvidenceSet& set) {
    const auto document = read_json_line(body + "\n");
    ASSERT_TRUE(document);
    Acknowledged entry{body, text_at(document->root(), {"id"}), {set.manifest, set.log, set.asset}, {}};
    for (const char* file : kSetFiles) entry.digests.push_back(text_at(document->root(), {"files", file, "sha256"}));
    for (std::size_t i = 0; i < entry.files.size(); ++i) {
      EXPECT_EQ(entry.digests[i], sha256_hex(entry.files[i])) << "the 201 names a digest of other bytes";
    }
    acknowledged_.push_back(std::move(entry));
  }

  FixtureDirectory folder_;
  std::filesystem::path data_;
  std::string submitter_, reviewer_;
  std::vector<Acknowledged> acknowledged_;
  std::set<std::string> unacknowledged_;  // kept, but killed before their answer
};

TEST_F(ServeCrash, AcknowledgedSetsSurviveSigkillAndCutUploadsLeaveNothing) {
  const std::uint64_t seed = chosen_seed();
  std::printf("crash test seed: %llu (TALVANE_CRASH_SEED=%llu repeats it)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> delay(kLeastMilliseconds, kMostMilliseconds);
  std::atomic<int> next_number{0};
  std::size_t checked = 0;

  for (int kill = 0; kill <= kKills; ++kill) {
    SCOPED_TRACE("start " + std::to_string(kill));
    // Before one start, what a crash in the middle of an upload would leave:
    // an arrival in incoming/ and an object under its digest that no set names.
    const bool stray = kill == kKills / 2;
    const std::string stray_digest = sha256_hex("a file no set names");
    if (stray) {
      std::FILE* arrival = std::fopen((data_ / "objects" / "incoming" / "arrival.cut").c_str(), "w");
      ASSERT_NE(arrival, nullptr);
      std::fputs("half a file", arrival);
      std::fclose(arrival);
      std::FILE* object = std::fopen(object_path(stray_digest).c_str(), "w");
      ASSERT_NE(object, nullptr);
      std::fputs("a file no set names", object);
      std::fclose(object);
    }
    ServeProcess server(data_);
    if (stray) {
      EXPECT_NE(server.log().find("\"event\":\"swept\""), std::string::npos) << server.log();
      EXPECT_FALSE(std::filesystem::exists(object_path(stray_digest)));
    }
    check_after_start(server, checked);
    checked = acknowledged_.size();
    if (HasFatalFailure() || kill == kKills) break;

    std::vector<std::pair<std::string, talvane::tools::EvidenceSet>> answered;
    std::vector<std::string> unexpected;
    std::mutex mutex;
    std::vector<std::thread> uploaders;
    for (int n = 0; n < kUploaders; ++n) {
      uploaders.emplace_back(upload_until_killed, server.port(), submitter_, std::ref(next_number),
                             std::ref(answered), std::ref(unexpected), std::ref(mutex));
    }
    const int milliseconds = delay(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    server.kill();
    for (std::thread& uploader : uploaders) uploader.join();
    std::printf("kill %d after %d ms: %zu sets acknowledged\n", kill + 1, milliseconds, answered.size());
    for (const std::string& answer : unexpected) ADD_FAILURE() << "an upload answered " << answer;
    for (const auto& [body, set] : answered) acknowledge(body, set);
  }
  std::printf("%zu sets acknowledged in all, %zu kept without their answer\n", acknowledged_.size(),
              unacknowledged_.size());
  EXPECT_GT(acknowledged_.size(), 0U);
}

}  // namespace
