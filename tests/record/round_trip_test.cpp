// Any sequence of actions, recorded and sealed, verifies: random doubles in
// shortest, 17-digit and exponent texts, escapes, surrogate pairs, integers at
// the ends of their classes, deep nesting and text beyond ASCII, recorded in
// several sittings and both sync modes, checked by the library and by the
// talvane-verify program.
#include <gtest/gtest.h>

#include <string>

#include "record/random_actions.hpp"
#include "support/fixture_directory.hpp"
#include "support/run_verifier.hpp"
#include "talvane/record.hpp"
#include "talvane/verify.hpp"

namespace talvane {
namespace {

TEST(RoundTrip, RandomActionsRecordedAndSealedVerify) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::FixtureDirectory dir;
    const std::string log = dir.path_of("actions.jsonl");
    ASSERT_TRUE(start_session(log).ok());
    testing::RandomActions random(seed);
    int recorded = 0;
    for (int sitting = 0; sitting < 3; ++sitting) {
      RecorderOptions options;
      options.sync = seed % 3 == 0 ? SyncMode::Each : SyncMode::Batch;
      options.batch_entries = 1 + seed * 5;
      auto recorder = Recorder::open(log, options);
      ASSERT_TRUE(recorder.ok()) << recorder.error().message;
      for (int i = 0; i < 60; ++i) {
        const std::string action = random.next(i % 3 == 0 ? "id-" + std::to_string(recorded) : std::string());
        auto entry = recorder->append(action);
        ASSERT_TRUE(entry.ok()) << entry.error().message << "\n" << action;
        ++recorded;
      }
    }
    dir.write("asset.bin", std::string("\0\x01\xFF", 3));
    auto sealed = seal_session({.log = log, .asset = dir.path_of("asset.bin"), .manifest = dir.path_of("m.json"),
                                .tool_name = "t\u00e9", .tool_version = "1", .ai_in_creation_path = false});
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    EXPECT_EQ(sealed->claims.total_actions, static_cast<std::uint64_t>(recorded));

    const testing::RunResult verified =
        testing::run_verifier({"--manifest", "m.json", "--log", "actions.jsonl", "--asset", "asset.bin"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find(">>> VERIFIED"), std::string::npos) << verified.out;
  }
}

TEST(RoundTrip, TheGeneratedDoublesIncludeOnesThatMoveOnReading) {
  testing::RandomActions random(99);
  int moved = 0;
  for (int i = 0; i < 3000; ++i) moved += testing::moves_on_reading(random.number_text()) ? 1 : 0;
  EXPECT_GT(moved, 30);
}

}  // namespace
}  // namespace talvane
