// The fast paths of the log checks, each held to the plain way beside it: the
// link digest through libcrypto's context calls against its provider calls,
// the log pass that writes most lines as canonical text while reading them
// against reading every line into a value and adding it, and the log digest
// and chain walk over blocks on several threads against one block after
// another on the caller's thread; the log pass on each way of the byte scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "checks/digest_hex.hpp"
#include "checks/digest_provider.hpp"
#include "checks/log_checker.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/verify.hpp"
#include "tools/evidence_builder.hpp"
#include "support/each_vector_path.hpp"
#include "verify/log_pipeline.hpp"

namespace talvane {
namespace {

std::string hex_of(const DigestHex& hex) { return std::string(hex.data(), hex.size()); }

TEST(LinkDigest, ContextCallsAgreeWithProviderCallsAndTheStreamedDigest) {
  // Every length up to several blocks, around each block boundary, random bytes.
  std::mt19937_64 random(1);
  for (std::size_t length = 0; length <= 1100; ++length) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    DigestHex fast{};
    DigestHex provider{};
    detail::digest_hex(bytes, fast);
    detail::digest_hex_by_provider(bytes, provider);
    Sha256 streamed;
    streamed.update(std::string_view(bytes).substr(0, length / 3));
    streamed.update(std::string_view(bytes).substr(length / 3));
    SCOPED_TRACE(length);
    ASSERT_EQ(hex_of(fast), hex_of(provider));
    ASSERT_EQ(hex_of(fast), streamed.finish_text());
  }
}

// Reads `line` into a value and adds it: the plain way for one entry.
template <class Checker, class... LineNumber>
void read_and_add(Checker& checker, const std::string& line, LineNumber... line_number) {
  Result<JsonDocument, JsonError> entry = parse_json(line);
  if (!entry) {
    ADD_FAILURE() << "not JSON: " << line;
    return;
  }
  checker.add_entry(entry->root(), line_number...);
}

// The plain way: every line read into a value and added.
LogFindings plain_findings(std::string_view chain_root, const std::vector<std::string>& lines) {
  ActionLogChecker checker(chain_root);
  for (const std::string& line : lines) read_and_add(checker, line);
  return checker.finish();
}

// The log pass's way over a log text: fed in pieces of random sizes to the
// pass, which checks it in blocks of about `block_target` bytes on `workers`
// threads (0: the caller's).
LogFindings pass_findings(std::string_view chain_root, std::string_view log, unsigned workers,
                          std::size_t block_target) {
  detail::LogPipeline pass(chain_root, workers, block_target);
  std::mt19937_64 random(log.size());
  for (std::string_view rest = log; !rest.empty();) {
    const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + random() % 3000);
    pass.feed(rest.substr(0, piece));
    rest.remove_prefix(piece);
  }
  pass.finish();
  EXPECT_FALSE(pass.invalid_entry()) << error_description(*pass.invalid_entry());
  EXPECT_FALSE(pass.invalid_utf8());
  return pass.findings();
}

// The same over the lines joined by line feeds. `taken` counts the lines the
// rewriter takes as they are (the others are read into values).
LogFindings fast_findings(std::string_view chain_root, const std::vector<std::string>& lines, int& taken,
                          unsigned workers = 0, std::size_t block_target = 2048) {
  detail::CanonicalRewriter rewriter;
  taken = 0;
  std::string log;
  for (const std::string& line : lines) {
    std::string canonical;
    if (rewriter.rewrite_object(line, canonical)) ++taken;
    log += line;
    log += '\n';
  }
  return pass_findings(chain_root, log, workers, block_target);
}

void expect_same_findings(const LogFindings& fast, const LogFindings& plain) {
  EXPECT_EQ(fast.entry_count, plain.entry_count);
  EXPECT_EQ(fast.log_hash, plain.log_hash);
  EXPECT_EQ(fast.chain_intact, plain.chain_intact);
  EXPECT_EQ(fast.break_id, plain.break_id);
  EXPECT_EQ(fast.break_entry, plain.break_entry);
  EXPECT_EQ(fast.break_recorded, plain.break_recorded);
  EXPECT_EQ(fast.last_link, plain.last_link);
}

// The log pass finds the same on several threads as on one, whatever the
// size of its blocks (one line each, a few, many), to the break's line.
void expect_same_on_threads(std::string_view chain_root, const std::vector<std::string>& lines) {
  int taken = 0;
  const LogFindings alone = fast_findings(chain_root, lines, taken, 0);
  EXPECT_EQ(alone.break_line, alone.chain_intact ? 0 : alone.break_entry + 1);
  for (const unsigned workers : {1U, 2U, 3U}) {
    for (const std::size_t block_target : {std::size_t{1}, std::size_t{700}, std::size_t{64} << 10}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block_target);
      const LogFindings threaded = fast_findings(chain_root, lines, taken, workers, block_target);
      expect_same_findings(threaded, alone);
      EXPECT_EQ(threaded.break_line, alone.break_line);
    }
  }
}

// A chained log of `count` entries made by `entry`, as lines.
std::vector<std::string> chained_lines(std::string (*entry)(std::uint64_t, std::uint64_t), std::uint64_t count,
                                       std::uint64_t seed, std::string* chain_root) {
  std::vector<std::string> entries;
  for (std::uint64_t i = 0; i < count; ++i) entries.push_back(entry(i, seed));
  const tools::EvidenceSet set = tools::make_evidence(entries, "");
  if (chain_root != nullptr) *chain_root = set.fields.chain_root;
  std::vector<std::string> lines;
  std::string_view rest = set.log;
  for (std::size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
    lines.emplace_back(rest.substr(0, feed));
    rest.remove_prefix(feed + 1);
  }
  return lines;
}

// A realistic chained log as lines.
std::vector<std::string> realistic_lines(std::uint64_t count, std::uint64_t seed, std::string* chain_root = nullptr) {
  return chained_lines(tools::realistic_entry, count, seed, chain_root);
}

// Every test of the log pass runs on each way of the byte scan.
class LogPassFastPath : public test::OnEachVectorPath {};
TALVANE_ON_EACH_VECTOR_PATH(LogPassFastPath);

TEST_P(LogPassFastPath, RealisticLogsGiveTheSameFindingsWhateverBreaksThem) {
  std::string root;
  const std::vector<std::string> valid = realistic_lines(1500, 11, &root);
  struct Spoil {
    std::size_t line;
    std::string_view from, to;
  };
  constexpr Spoil kStation{900, "\"station\": \"", "\"station\": \"x"};
  constexpr std::size_t kIntact = SIZE_MAX;
  const struct {
    const char* description;
    std::vector<Spoil> spoiled;
    std::size_t first_break;  // the entry the chain breaks at first, or kIntact
  } cases[] = {
      {"a valid log", {}, kIntact},
      {"a station changed past the first batches", {kStation}, 900},
      {"the stored link of the last entry changed", {{1499, "\"hash\":\"", "\"hash\":\"0"}}, 1499},
      {"the stored link of the first entry changed", {{0, "\"hash\":\"", "\"hash\":\"f"}}, 0},
      {"a params value changed", {{50, "\"pressure\": 0.", "\"pressure\": 1."}}, 50},
      // A walk that kept the last break it saw, in a block or across blocks,
      // would report the later one.
      {"two breaks far apart: the first is reported", {{300, "\"station\": \"", "\"station\": \"y"}, kStation},
       300},
      {"two breaks on neighbouring lines", {kStation, {901, "\"station\": \"", "\"station\": \"z"}}, 900},
      {"a break at the first entry and at the last",
       {{0, "\"hash\":\"", "\"hash\":\"f"}, {1499, "\"hash\":\"", "\"hash\":\"0"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<std::string> lines = valid;
    for (const Spoil& spoil : c.spoiled) {
      std::string& line = lines[spoil.line];
      const std::size_t at = line.find(spoil.from);
      ASSERT_NE(at, std::string::npos);
      line.replace(at, spoil.from.size(), spoil.to);
    }
    int taken = 0;
    const LogFindings fast = fast_findings(root, lines, taken);
    EXPECT_EQ(taken, static_cast<int>(lines.size())) << "a realistic line was left to the reader";
    const LogFindings plain = plain_findings(root, lines);
    EXPECT_EQ(plain.chain_intact, c.first_break == kIntact);
    if (c.first_break != kIntact) {
      EXPECT_EQ(plain.break_entry, c.first_break);
    }
    expect_same_findings(fast, plain);
    expect_same_on_threads(root, lines);
  }
}

TEST_P(LogPassFastPath, EntriesOfEveryShapeGiveTheSameFindingsTakenOrNot) {
  // Entries that read their members' defaults, and entries the rewriter leaves
  // to the reader, mixed with ones it takes; each set is chained by the plain
  // rule so that the walk goes through all of them before any break.
  const std::vector<std::string> shapes = {
      R"({"id":"a","timestamp":"t","station":"s","action_type":"x","params":{"b":1,"a":[2.50,-0]}})",
      R"({"id":"b","timestamp":"t","station":"s","action_type":"x"})",
      R"({"id":"c","timestamp":"t","station":"s","action_type":"x","params":null})",
      R"({"id":"d","params":"text"})",
      R"({"id":7,"timestamp":["t"],"station":{"s":1},"action_type":null,"params":[1,"two",{"z":0,"y":1}]})",
      R"({"extra":true,"id":"e","timestamp":"t","station":"s","action_type":"x","params":{}})",
      R"({"id":"esc\u0041ped","timestamp":"t\n","station":"s","action_type":"x","params":{"k":"a\"b"}})",
      // The link covers the texts' characters, which differ from their
      // canonical text between the quotation marks wherever an escape stands.
      R"({"id":"q\"\ud83d\ude00","timestamp":"2024\t\u00e9","station":"ink\tst\u00e4tion","action_type":"a\\b\/c","params":{"\u00e9":"\n"}})",
      R"({"action_type":"\u0001","station":"\"","timestamp":"\uD834\uDD1E","id":"\u00e9","params":null})",
      R"({"id":"dup","id":"dup2","params":1})",
      R"({"id":"paramsless","params ":1,"param":2})",
      "{\"id\":\"\xC3\xA9t\xC3\xA9\",\"station\":\"\xE7\xB7\x9A\",\"params\":{\"label\":\"\xF0\x9F\x98\x80\"}}",
      R"({"id":"numbers","params":[18446744073709551616,1e5,0.1,3e23,123456789012345678,-9223372036854775808]})",
      // Entries that are no objects hold no stored link: the chain breaks at the first.
      R"([1,2,3])",
      R"("an entry that is a string")",
      R"(42)",
  };
  const std::string root = "c0e83d66994a5d2239f0dcb6a72893f9c9343500003223efef0ec1c3ac9a125b";
  for (const std::string& chain_root : {root, std::string()}) {
    // Each shape with its correct stored link added where it is an object.
    std::vector<std::string> lines;
    std::string link = chain_root;
    for (const std::string& shape : shapes) {
      Result<JsonDocument, JsonError> entry = parse_json(shape);
      ASSERT_TRUE(entry.ok()) << shape;
      link = chain_link(link, entry->root());
      lines.push_back(entry->root().is_object() ? tools::entry_line(shape, link) : shape);
    }
    SCOPED_TRACE(chain_root.empty() ? "empty chain root" : "chain root");
    int taken = 0;
    const LogFindings fast = fast_findings(chain_root, lines, taken);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<int>(lines.size()));
    expect_same_findings(fast, plain_findings(chain_root, lines));
    expect_same_on_threads(chain_root, lines);
  }
}

TEST_P(LogPassFastPath, LinesGivingANameTwiceAreCountedInLogOrderOnAnyThreads) {
  // A name given twice anywhere in a line: a second station in front, a name
  // repeated inside params, one spelled with an escape. Blank lines count in
  // the numbering.
  std::string root;
  std::vector<std::string> lines = realistic_lines(400, 5, &root);
  struct Spoiled {
    std::size_t index;  // 0-based among the entries
    std::string_view from, to;
  };
  const Spoiled spoiled[] = {
      {3, "{", R"({"station": "decoy", )"},
      {4, "\"params\": {", R"("params": {"w": 1, "w": 1, )"},
      {150, "{", R"({"st\u0061tion": "decoy", )"},
      {151, "{", R"({"station": "decoy", )"},
      {270, "\"params\": {", R"("params": {"deep": {"a": [{"b": 1, "b": 2}]}, )"},
      {399, "{", R"({"id": "first", )"},
  };
  for (const Spoiled& s : spoiled) {
    std::string& line = lines[s.index];
    const std::size_t at = line.find(s.from);
    ASSERT_NE(at, std::string::npos) << line;
    line.replace(at, s.from.size(), s.to);
  }
  std::string log = "\n";  // line 1 is blank
  for (const std::string& line : lines) log += line + "\n\n";
  // Entry i stands on line 2 + 2i.
  const std::vector<std::uint64_t> first_lines = {8, 10, 302, 304, 542};

  for (const unsigned workers : {0U, 1U, 2U, 3U}) {
    for (const std::size_t block_target : {std::size_t{1}, std::size_t{700}, std::size_t{64} << 10}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block_target);
      const LogFindings found = pass_findings(root, log, workers, block_target);
      EXPECT_EQ(found.duplicate_names.count, 6U);
      EXPECT_EQ(found.duplicate_names.first, first_lines);
    }
  }
  EXPECT_EQ(pass_findings(root, log.substr(0, log.find(lines[3])), 0, 700).duplicate_names.count, 0U);
}

TEST_P(LogPassFastPath, RichLogsAreTakenWholeAndGiveTheSameFindings) {
  // Escapes in every chain member and in params, on every line.
  std::string root;
  const std::vector<std::string> lines = chained_lines(tools::rich_entry, 400, 3, &root);
  int taken = 0;
  const LogFindings fast = fast_findings(root, lines, taken);
  EXPECT_EQ(taken, static_cast<int>(lines.size())) << "a rich line was left to the reader";
  EXPECT_TRUE(fast.chain_intact) << "broke at " << fast.break_id;
  expect_same_findings(fast, plain_findings(root, lines));
  expect_same_on_threads(root, lines);
}

TEST_P(LogPassFastPath, LinksAgreeWithThePlainChainLinkRule) {
  std::string root;
  const std::vector<std::string> lines = realistic_lines(100, 5, &root);
  std::string link = root;
  for (const std::string& line : lines) link = chain_link(link, parse_json(line)->root());
  int taken = 0;
  const LogFindings fast = fast_findings(root, lines, taken);
  EXPECT_TRUE(fast.chain_intact) << "broke at " << fast.break_id;
  EXPECT_EQ(fast.last_link, link);
}

TEST_P(LogPassFastPath, ALineTheRewriterDeclinesIsStillJudgedAsUtf8First) {
  // An object line with a broken sequence inside a string: the rewriter must
  // leave it, and the log is then refused as not UTF-8, which outranks the
  // invalid line before it.
  const tools::EvidenceSet set = tools::make_evidence({R"({"id":"a","params":{"b":1}})"}, "asset");
  const struct {
    const char* description;
    std::string log;
    LoadStage stage;
  } cases[] = {
      {"a broken sequence inside a string", set.log + "{\"id\":\"\xC3\x28\"}\n", LoadStage::ReadLog},
      {"after an invalid line", "[1,]\n" + set.log + "{\"id\":\"\xE2\x82\"}\n", LoadStage::ReadLog},
      {"an invalid line, then lines the rewriter would take", "{\"a\":1,}\n" + set.log, LoadStage::ParseLogEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Result<Verification, LoadFailure> verified = verify_evidence(set.manifest, c.log, set.asset);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(context_message(verified.error().stage), context_message(c.stage)) << verified.error().detail();
  }
  Result<Verification, LoadFailure> valid = verify_evidence(set.manifest, set.log + "\n  \n" + set.log, set.asset);
  ASSERT_TRUE(valid.ok());
  EXPECT_EQ(valid->log.entry_count, 2U);
}

// The realistic lines, each kept spaced as written, made canonical, or made
// canonical with a CRLF end, as `layout` says for its index.
template <class Layout>
std::vector<std::string> laid_out(const std::vector<std::string>& spaced, Layout layout) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    const std::string canonical = canonical_text(parse_json(spaced[i])->root());
    switch (layout(i)) {
      case 'c': lines.push_back(canonical); break;
      case 'r': lines.push_back(canonical + "\r"); break;
      default: lines.push_back(spaced[i]); break;
    }
  }
  return lines;
}

TEST_P(LogPassFastPath, LinesInEveryLayoutGiveTheSameFindingsToTheBreaksLine) {
  // Lines that are their own canonical text (digested where they lie, runs of
  // them as one piece), the same with CRLF ends, spaced lines the rewriter
  // rewrites, a line only the reader takes, and blank lines between them: the
  // joins of the pieces must give exactly the plain joined text. Laid out
  // mixed, and in long runs, after which the pass tries the canonical check
  // only now and then until it succeeds again.
  std::string root;
  const std::vector<std::string> spaced = realistic_lines(400, 21, &root);
  const struct {
    const char* description;
    std::vector<std::string> lines;
  } layouts[] = {
      {"mixed", laid_out(spaced, [](std::size_t i) { return "cccrs"[i % 5]; })},
      {"in runs", laid_out(spaced, [](std::size_t i) { return i < 150 ? 's' : i < 300 ? 'c' : 'r'; })},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.description);
    const std::vector<std::string>& lines = layout.lines;
    // Last, an entry with a duplicate key, which only the reader takes, chained to the others.
    const std::string reader_entry = R"({"id":"x","params":{"a":1,"a":"\t"}})";
    const std::string last_link(text_or_empty(member_of(parse_json(lines.back())->root(), "hash")));
    const std::string last_line =
        tools::entry_line(reader_entry, chain_link(last_link, parse_json(reader_entry)->root()));
    for (const bool broken : {false, true}) {
      SCOPED_TRACE(broken ? "chain broken in a canonical line" : "intact");
      std::vector<std::string> entries = lines;
      if (broken) entries[301].replace(entries[301].find("\"station\":\""), 11, "\"station\":\"z");
      std::string log;
      std::uint64_t expected_break_line = 0;
      std::uint64_t line_number = 0;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % 37 == 5) {
          log += "\n  \r\n";
          line_number += 2;
        }
        log += entries[i] + "\n";
        if (++line_number && broken && i == 301) expected_break_line = line_number;
      }
      log += last_line;  // no line feed after the last line
      std::vector<std::string> plain_lines(entries.begin(), entries.end());
      plain_lines.push_back(last_line);
      const LogFindings plain = plain_findings(root, plain_lines);
      EXPECT_EQ(plain.chain_intact, !broken);
      EXPECT_EQ(plain.entry_count, entries.size() + 1);
      for (const unsigned workers : {0U, 2U}) {
        for (const std::size_t block_target : {std::size_t{1}, std::size_t{900}, std::size_t{1} << 20}) {
          SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block_target);
          const LogFindings passed = pass_findings(root, log, workers, block_target);
          expect_same_findings(passed, plain);
          EXPECT_EQ(passed.break_line, expected_break_line);
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvane
