// Sealing: what the manifest declares, how it is put in place, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fixture_directory.hpp"
#include "talvane/record.hpp"
#include "talvane/verify.hpp"

namespace talvane {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_session(log);
    ASSERT_TRUE(started.ok());
    root = *started;
    dir.write("asset.png", "pixels");
  }

  void record(std::initializer_list<std::string_view> actions) {
    auto recorder = Recorder::open(log);
    ASSERT_TRUE(recorder.ok()) << recorder.error().message;
    for (const std::string_view action : actions) ASSERT_TRUE(recorder->append(action).ok()) << action;
  }

  SealRequest request() const {
    return {.log = log, .asset = dir.path_of("asset.png"), .manifest = manifest, .tool_name = "Talvane Studio",
            .tool_version = "2.4.1", .ai_in_creation_path = false};
  }

  Result<Verification, LoadFailure> verify() const {
    return verify_evidence_files({manifest, log, dir.path_of("asset.png")});
  }

  testing::FixtureDirectory dir;
  const std::string log = dir.path_of("actions.jsonl");
  const std::string manifest = dir.path_of("provenance.json");
  std::string root;
};

TEST_F(SealTest, DeclaresWhatTheLogAndAssetAreAndVerifies) {
  record({R"({"station":"sketch","action_type":"a","timestamp":"2026-03-01T09:00:00.250Z"})",
          R"({"station":"ink","action_type":"b","timestamp":"2026-03-01T09:00:30.000Z"})",
          R"({"station":"sketch","action_type":"c","timestamp":"2026-03-01T09:01:40.249Z"})",
          R"({"station":"colour","action_type":"d","timestamp":"2026-03-01T09:01:40.250Z"})"});
  auto sealed = seal_session(request());
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(sealed->claims.total_actions, 4U);
  EXPECT_EQ(sealed->claims.duration_seconds, 100U);
  EXPECT_EQ(sealed->claims.stations, (std::vector<std::string>{"sketch", "ink", "colour"}));
  EXPECT_EQ(sealed->claims.chain_root, root);

  auto verified = verify();
  ASSERT_TRUE(verified.ok()) << verified.error().detail();
  EXPECT_TRUE(verified->checks.verified());
  EXPECT_EQ(verified->claims.stations, sealed->claims.stations);
  EXPECT_EQ(verified->claims.tool_name, "Talvane Studio");

  const std::string text = read_file(manifest);
  EXPECT_TRUE(text.starts_with("{\n  \"authorship\": {\n    \"action_log_hash\": \"")) << text;
  EXPECT_TRUE(text.ends_with("\n}\n"));
  // Nothing but the manifest was added to the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST_F(SealTest, DurationIsGivenOrZeroWhenTimestampsAreNotOfTheDefaultForm) {
  record({R"({"station":"s","action_type":"a","timestamp":"2026-03-01T09:00:00Z"})",
          R"({"station":"s","action_type":"b","timestamp":"2026-03-01T10:00:00.000Z"})"});
  auto sealed = seal_session(request());
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->claims.duration_seconds, 0U);
  SealRequest given = request();
  given.duration_seconds = 77;
  given.replace_manifest = true;
  auto resealed = seal_session(given);
  ASSERT_TRUE(resealed.ok());
  EXPECT_EQ(resealed->claims.duration_seconds, 77U);
  ASSERT_TRUE(verify().ok());
  EXPECT_TRUE(verify()->checks.verified());
}

// The duration is read by the same strict timestamp reader as the work
// profile: a date that does not exist gives no duration, never a rolled-over one.
TEST_F(SealTest, DurationComesOnlyFromRealInstants) {
  struct Case {
    const char* description;
    const char* first;
    const char* last;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {"31 February does not roll over into March", "2026-02-31T00:00:00.000Z", "2026-03-03T00:01:40.000Z", 0},
      {"29 February of a year that is not a leap year", "2026-02-29T00:00:00.000Z", "2026-03-01T00:01:40.000Z", 0},
      {"hour 24 is not the next day's midnight", "2026-03-01T23:58:20.000Z", "2026-03-01T24:00:00.000Z", 0},
      {"29 February of a leap year", "2024-02-29T23:58:20.000Z", "2024-03-01T00:00:00.000Z", 100},
      {"a second not complete does not count", "2026-03-01T09:00:00.500Z", "2026-03-01T09:01:40.499Z", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    testing::FixtureDirectory own;
    const std::string own_log = own.path_of("actions.jsonl");
    ASSERT_TRUE(start_session(own_log).ok());
    {
      auto recorder = Recorder::open(own_log);
      ASSERT_TRUE(recorder.ok()) << recorder.error().message;
      for (const char* timestamp : {c.first, c.last}) {
        const std::string action =
            std::string(R"({"station":"s","action_type":"a","timestamp":")") + timestamp + R"("})";
        ASSERT_TRUE(recorder->append(action).ok()) << action;
      }
    }
    own.write("asset.png", "pixels");
    SealRequest sealing = request();
    sealing.log = own_log;
    sealing.asset = own.path_of("asset.png");
    sealing.manifest = own.path_of("provenance.json");
    auto sealed = seal_session(sealing);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    EXPECT_EQ(sealed->claims.duration_seconds, c.seconds);
  }
}

TEST_F(SealTest, AnEmptySessionSealsWithItsRootAsHead) {
  auto sealed = seal_session(request());
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(sealed->claims.chain_head, root);
  EXPECT_EQ(sealed->claims.total_actions, 0U);
  EXPECT_TRUE(verify()->checks.verified());
}

TEST_F(SealTest, ReplacesAManifestOnlyWhenAsked) {
  record({R"({"station":"s","action_type":"a"})"});
  dir.write("provenance.json", "old");
  auto refused = seal_session(request());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, RecordErrorKind::Exists);
  EXPECT_NE(refused.error().message.find("--force"), std::string::npos);
  EXPECT_EQ(read_file(manifest), "old");
  SealRequest forced = request();
  forced.replace_manifest = true;
  ASSERT_TRUE(seal_session(forced).ok());
  EXPECT_TRUE(verify()->checks.verified());
}

TEST_F(SealTest, NeverPutsTheManifestInThePlaceOfTheEvidenceEvenWhenForced) {
  record({R"({"station":"s","action_type":"a"})"});
  const std::string log_before = read_file(log);
  for (const std::string& target : {log, log + ".session", dir.path_of("asset.png")}) {
    SealRequest over = request();
    over.manifest = target;
    over.replace_manifest = true;
    auto refused = seal_session(over);
    ASSERT_FALSE(refused.ok()) << target;
    EXPECT_NE(refused.error().message.find("part of the evidence"), std::string::npos) << refused.error().message;
  }
  EXPECT_EQ(read_file(log), log_before);
  EXPECT_EQ(read_file(dir.path_of("asset.png")), "pixels");
}

TEST_F(SealTest, AnAiToolInTheCreationPathIsDeclared) {
  record({R"({"station":"s","action_type":"a"})"});
  SealRequest with_ai = request();
  with_ai.ai_in_creation_path = true;
  ASSERT_TRUE(seal_session(with_ai).ok());
  auto verified = verify();
  ASSERT_TRUE(verified.ok());
  EXPECT_FALSE(verified->checks.no_ai);
  EXPECT_TRUE(verified->checks.chain_intact && verified->checks.log_hash_match && verified->checks.asset_hash_match);
  EXPECT_EQ(verified->claims.ai_in_creation_path, "true");
}

TEST_F(SealTest, RefusesALogThatDoesNotVerifyNamingTheLine) {
  record({R"({"station":"a","action_type":"x"})", R"({"station":"b","action_type":"x"})",
          R"({"station":"c","action_type":"x"})"});
  std::string text = read_file(log);
  const std::string good = text;
  text.replace(text.find("\"b\""), 3, "\"B\"");
  dir.write("actions.jsonl", text);
  auto broken = seal_session(request());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, RecordErrorKind::NotVerified);
  EXPECT_NE(broken.error().message.find("line 2 "), std::string::npos) << broken.error().message;
  EXPECT_FALSE(std::filesystem::exists(manifest));

  dir.write("actions.jsonl", "\n" + good.substr(0, good.find('\n') + 1) + "{oops}\n" + good.substr(good.find('\n') + 1));
  auto invalid = seal_session(request());
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(invalid.error().message.find("line 3 is not JSON"), std::string::npos) << invalid.error().message;
}

TEST_F(SealTest, CutsATornLastLineFirst) {
  record({R"({"station":"s","action_type":"a"})"});
  std::ofstream(log, std::ios::app) << R"({"station":"s","act)";
  auto sealed = seal_session(request());
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(sealed->torn_bytes_removed, 19U);
  EXPECT_TRUE(verify()->checks.verified());
}

TEST_F(SealTest, AnUnreadableAssetOrMissingSessionIsAClearErrorAndWritesNothing) {
  record({R"({"station":"s","action_type":"a"})"});
  SealRequest missing = request();
  missing.asset = dir.path_of("nothing.png");
  auto no_asset = seal_session(missing);
  ASSERT_FALSE(no_asset.ok());
  EXPECT_EQ(no_asset.error().kind, RecordErrorKind::Missing);
  EXPECT_NE(no_asset.error().message.find("cannot read the asset"), std::string::npos);

  SealRequest folder = request();
  folder.asset = dir.make_directory("folder").string();
  auto folder_asset = seal_session(folder);
  ASSERT_FALSE(folder_asset.ok());
  EXPECT_NE(folder_asset.error().message.find("Is a directory"), std::string::npos) << folder_asset.error().message;

  std::filesystem::remove(log + ".session");
  auto no_session = seal_session(request());
  ASSERT_FALSE(no_session.ok());
  EXPECT_EQ(no_session.error().kind, RecordErrorKind::Missing);
  EXPECT_FALSE(std::filesystem::exists(manifest));
}

}  // namespace
}  // namespace talvane
