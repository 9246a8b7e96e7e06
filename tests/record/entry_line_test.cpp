// Entry lines: defaults, member order, refusals, and links computed from the
// text as it reads back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "record/random_actions.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/record.hpp"
#include "talvane/verify.hpp"

namespace talvane {
namespace {

const std::string kRoot(64, 'a');

// Builds one entry directly on kRoot. The default index 7 shows up as the default id act-00000007,
// and the fixed time as the default timestamp. Text that does not parse fails the test and comes
// back as an empty RecordError, because this function returns a value and so cannot use ASSERT.
Result<EntryLine, RecordError> line_for(const std::string& action, std::uint64_t index = 7) {
  auto parsed = parse_json(action);
  EXPECT_TRUE(parsed.ok()) << action;
  if (!parsed) return RecordError{};
  return make_entry_line(kRoot, parsed->root(), index, "2026-03-01T09:00:00.000Z");
}

TEST(EntryLine, FillsDefaultsKeepsOtherMembersAndWritesCanonicalTextWithItsLink) {
  // The input differs from canonical form in three ways: zeta stands first, 2.50 has a spare zero
  // and é is an escape. The expected text has sorted names, 2.5 and the character itself.
  auto line = line_for(R"({"zeta":1,"station":"ink","action_type":"stroke","a":[2.50,"\u00e9"]})");
  ASSERT_TRUE(line.ok()) << line.error().message;
  auto read = parse_json(line->text);
  ASSERT_TRUE(read.ok());
  // Recomputed from the line as written, hash member included, the way a reader of the log has to
  // do it.
  EXPECT_EQ(line->link, chain_link(kRoot, read->root()));
  EXPECT_EQ(line->id, "act-00000007");
  EXPECT_EQ(line->text, R"({"a":[2.5,"é"],"action_type":"stroke","hash":")" + line->link +
                            R"(","id":"act-00000007","params":{},"station":"ink","timestamp":"2026-03-01T09:00:00.000Z","zeta":1})"
                            "\n");
}

TEST(EntryLine, KeepsTheActionsOwnIdTimestampAndParamsEvenNull) {
  // A null params is present, so it is not replaced by the default {}. The timestamp "then" is no
  // date and is still kept as given.
  auto line = line_for(R"({"id":"x","timestamp":"then","station":"s","action_type":"t","params":null})");
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_EQ(line->id, "x");
  EXPECT_EQ(line->text, R"({"action_type":"t","hash":")" + line->link +
                            R"(","id":"x","params":null,"station":"s","timestamp":"then"})"
                            "\n");
}

TEST(EntryLine, RefusesActionsItCannotWrite) {
  struct Case {
    const char* description;
    const char* action;
    const char* message_part;
  };
  // Null is refused for timestamp although the test above keeps it for params: a timestamp that is
  // present must be a text.
  const Case cases[] = {
      {"not an object", R"(["station"])", "must be a JSON object"},
      {"no station", R"({"action_type":"t"})", "no `station`"},
      {"station not a text", R"({"station":7,"action_type":"t"})", "`station` is not a text"},
      {"no action type", R"({"station":"s"})", "no `action_type`"},
      {"id not a text", R"({"station":"s","action_type":"t","id":3})", "`id` is not a text"},
      {"timestamp null", R"({"station":"s","action_type":"t","timestamp":null})", "`timestamp` is not a text"},
      {"its own hash", R"({"station":"s","action_type":"t","hash":"x"})", "cannot carry a `hash`"},
  };
  for (const Case& c : cases) {
    auto line = line_for(c.action);
    ASSERT_FALSE(line.ok()) << c.description;
    EXPECT_EQ(line.error().kind, RecordErrorKind::InvalidAction) << c.description;
    EXPECT_NE(line.error().message.find(c.message_part), std::string::npos)
        << c.description << ": " << line.error().message;
  }
}

// The heart of recording: a link over the action as parsed from its input
// differs from the verifier's link whenever a double moves on reading its
// canonical text; the entry line's link is the verifier's.
TEST(EntryLine, LinkIsTakenOverTheTextAsItReadsBackNotOverTheInput) {
  testing::RandomActions random(13);
  int moved = 0;
  // The fixed seed makes the draws repeatable. The search ends at 20 moving doubles or after 2000
  // draws, so it cannot run forever.
  for (int i = 0; i < 2000 && moved < 20; ++i) {
    const std::string number = random.number_text();
    if (!testing::moves_on_reading(number)) continue;
    ++moved;
    // Id and timestamp are given, so no default enters the link and the number in params alone can
    // make the two links differ.
    const std::string action = R"({"id":"a","timestamp":"t","station":"s","action_type":"k","params":[)" + number + "]}";
    auto input = parse_json(action);
    ASSERT_TRUE(input.ok());
    // The root, id "a", timestamp "t", station "s", action type "k" and canonical params are
    // joined without separators, here with the double still as the input gave it.
    const std::string from_memory = digest_text(kRoot + "atsk" + canonical_text(member_of(input->root(), "params")));
    auto line = make_entry_line(kRoot, input->root(), 0, "now");
    ASSERT_TRUE(line.ok()) << line.error().message;
    EXPECT_NE(line->link, from_memory) << number;

    // With a single entry its link is the chain head. The log hash is taken over the line parsed
    // again, and the asset is the empty text passed to verify_evidence below.
    const std::string manifest = R"({"authorship":{"chain_root":")" + kRoot + R"(","chain_head":")" + line->link +
                                 R"(","total_actions":1,"action_log_hash":")" +
                                 digest_text(canonical_text(parse_json(line->text)->root())) +
                                 R"("},"output":{"asset_hash":")" + digest_text("") +
                                 R"("},"tool":{"ai_in_creation_path":false}})";
    auto verified = verify_evidence(manifest, line->text, "");
    ASSERT_TRUE(verified.ok());
    EXPECT_TRUE(verified->checks.verified()) << number;
  }
  // Without this count the test would pass even if no draw had moved.
  EXPECT_EQ(moved, 20) << "too few doubles that move on reading were found to test with";
}

}  // namespace
}  // namespace talvane
