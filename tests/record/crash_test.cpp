// A killed recorder loses nothing it acknowledged. `talvane record add` is fed
// through a pipe and killed with SIGKILL at random moments, several rounds in
// a row; each round starts again on the same log (cutting a torn line, if the
// kill left one). At the end every acknowledged id is in the log exactly once,
// in the order acknowledged, with the acknowledged link, and the sealed
// evidence verifies.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "evidence/split_action_log.hpp"
#include "record/random_actions.hpp"
#include "support/fixture_directory.hpp"
#include "support/run_talvane.hpp"
#include "support/run_verifier.hpp"
#include "talvane/evidence.hpp"

namespace talvane {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The acknowledgements in `out` that arrived whole: id and link.
std::vector<std::pair<std::string, std::string>> acknowledgements(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t start = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
    const std::string line = out.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) found.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return found;
}

TEST(CrashTest, SigkillAtRandomMomentsLosesNoAcknowledgedAction) {
  testing::FixtureDirectory dir;
  ASSERT_EQ(testing::run_talvane({"record", "start", "--log", "a.jsonl"}, testing::in_directory(dir.path())).status, 0);
  std::mt19937_64 random(20260301);
  testing::RandomActions actions(7);
  std::vector<std::pair<std::string, std::string>> acknowledged;
  int torn_cuts = 0;

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const char* sync = round % 4 == 3 ? "each" : "batch";
    testing::ChildProcess child =
        testing::start_talvane({"record", "add", "--log", "a.jsonl", "--sync", sync}, testing::in_directory(dir.path()));
    // Actions with ids never used before, so an action written but not
    // acknowledged before the kill is never sent again.
    std::string input;
    for (int i = 0; i < 20000; ++i) input += actions.next("r" + std::to_string(round) + "-" + std::to_string(i)) + '\n';
    std::string_view rest = input;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(40 + static_cast<int>(random() % 260));
    while (std::chrono::steady_clock::now() < deadline && !rest.empty()) {
      rest.remove_prefix(child.offer(rest.substr(0, 1 + random() % 9000)));
      child.collect(1);
    }
    const testing::RunResult ended = child.end_with(SIGKILL);
    EXPECT_EQ(ended.signal, SIGKILL) << ended.err;
    if (ended.err.find("cut off an unfinished last line") != std::string::npos) ++torn_cuts;
    for (auto& acknowledgement : acknowledgements(ended.out)) acknowledged.push_back(std::move(acknowledgement));
  }
  ASSERT_GT(acknowledged.size(), 100U) << "the rounds were too short to test anything";

  dir.write("asset", "asset");
  const auto sealed = testing::run_talvane({"record", "seal", "--log", "a.jsonl", "--asset", "asset", "--manifest",
                                            "m.json", "--tool-name", "t", "--tool-version", "1",
                                            "--ai-in-creation-path", "false"},
                                           testing::in_directory(dir.path()));
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const auto verified =
      testing::run_verifier({"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  auto entries = split_action_log(read_file(dir.path_of("a.jsonl")));
  ASSERT_TRUE(entries.ok());
  std::map<std::string, std::pair<std::size_t, std::string>> in_log;  // id -> position, link
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const JsonValue& entry = (*entries)[i].root();
    const bool fresh = in_log.emplace(std::string(text_or_empty(member_of(entry, "id"))),
                                      std::pair{i, std::string(text_or_empty(member_of(entry, "hash")))})
                           .second;
    EXPECT_TRUE(fresh) << "an id appears twice: " << text_or_empty(member_of(entry, "id"));
  }
  std::size_t previous = 0;
  for (std::size_t i = 0; i < acknowledged.size(); ++i) {
    const auto found = in_log.find(acknowledged[i].first);
    ASSERT_NE(found, in_log.end()) << "acknowledged but not recorded: " << acknowledged[i].first;
    EXPECT_EQ(found->second.second, acknowledged[i].second) << acknowledged[i].first;
    if (i != 0) {
      EXPECT_GT(found->second.first, previous) << "out of order: " << acknowledged[i].first;
    }
    previous = found->second.first;
  }
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
  RecordProperty("entries", static_cast<int>(entries->size()));
  RecordProperty("torn_cuts", torn_cuts);
}

}  // namespace
}  // namespace talvane
