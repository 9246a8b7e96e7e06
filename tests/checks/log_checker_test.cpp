// The log digest and the evidence chain walk.
//
// Expected digests are taken over texts written out literally here (canonical
// lines, link texts), never over what the code under test produced, so a
// wrong link text or a wrong joining of the log cannot agree with itself.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

// Feeds small JSON logs to ActionLogChecker, link_text and chain_link and compares the findings
// with digests of texts spelled out by hand. check_log is the usual path: it parses the lines in
// order, adds them to a new checker and returns what finish reports. Two tests start from
// hand_log, which folds HandEntry values into canonical lines and their links, and then alter some
// lines. The cases rest on one difference: a link covers the previous link and five members, while
// the log digest covers whole canonical lines, so an edit can reach one without the other. Order
// matters, since each link starts from the one before.
constexpr std::string_view kRoot = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each call builds its own checker, so no link, count or digest carries over from one case to the
// next.
LogFindings check_log(std::string_view chain_root, const std::vector<std::string>& lines) {
  ActionLogChecker checker(chain_root);
  for (const std::string& line : lines) {
    auto entry = parse_json(line);
    if (!entry) {
      // A fatal ASSERT cannot be used in a function that returns a value. The bad line is reported
      // and skipped instead, so the returned findings count one entry fewer.
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    // The parsed document dies at the end of this loop pass, so the checker has to take what it
    // needs from the root during the call.
    checker.add_entry(entry->root());
  }
  return checker.finish();
}

// Line feeds go between lines only: {"a", "b"} gives "a\nb", a single line gives itself, and no
// lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

// Changes the first occurrence only, in its own copy. A missing pattern fails the test, because
// otherwise a mistyped one would leave the line as it was and the case would run on an untampered
// log.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One entry's members as texts, params already in canonical form.
struct HandEntry {
  // The order matters: five_entries fills these by position, and hand_link joins them in the same
  // order. The first four are placed between quotes without escaping, so they must hold nothing
  // that JSON would escape; params is inserted as raw JSON.
  std::string id, timestamp, station, action_type, params;
};

// A log written by hand: every line is canonical text and every stored hash is
// the digest of the literal link text.
struct HandLog {
  // Both vectors run in step: links[i] is the hash stored in lines[i].
  std::vector<std::string> lines;
  std::vector<std::string> links;
};

// The texts are joined with no separator. Previous link "P" with e1, t, s, a and null gives
// "Pe1tsanull", and the digest of that is the link.
std::string hand_link(std::string_view previous, const HandEntry& e) {
  return digest_text(std::string(previous) + e.id + e.timestamp + e.station + e.action_type + e.params);
}

// Members stand in alphabetical order without spaces, because expected log digests are taken over
// this text directly. A member out of order here would make them disagree with the checker.
std::string canonical_line(const HandEntry& e, std::string_view hash) {
  return R"({"action_type":")" + e.action_type + R"(","hash":")" + std::string(hash) +
         R"(","id":")" + e.id + R"(","params":)" + e.params + R"(,"station":")" + e.station +
         R"(","timestamp":")" + e.timestamp + R"("})";
}

HandLog hand_log(std::string_view chain_root, const std::vector<HandEntry>& entries) {
  HandLog log;
  // The root takes the place of a previous link for the first entry and is itself never pushed to
  // links.
  std::string link(chain_root);
  for (const HandEntry& entry : entries) {
    // The link is computed before its line is written, since each line stores its own link and not
    // the previous one.
    link = hand_link(link, entry);
    log.links.push_back(link);
    log.lines.push_back(canonical_line(entry, link));
  }
  return log;
}

// Built once and returned by reference, so callers may keep references to single entries. The
// params cover an object, null, an array, nested numbers and a non-ASCII string. That string's
// literal is split after \x89 because the following b is a hex digit and would be read as part of
// the escape.
const std::vector<HandEntry>& five_entries() {
  static const std::vector<HandEntry> entries = {
      {"e1", "2024-03-14T09:00:00Z", "sketch", "stroke", R"({"colour":"#112233","size":4})"},
      {"e2", "2024-03-14T09:00:03Z", "inking", "fill", "null"},
      {"e3", "2024-03-14T09:00:06Z", "inking", "erase", "[1,-2,0.5]"},
      {"e4", "2024-03-14T09:00:09Z", "colouring", "stroke", R"({"points":[[1.5,2.0]],"pressure":0.75})"},
      {"e5", "2024-03-14T09:00:12Z", "colouring", "smudge", "{\"label\":\"\xc3\x89" "bauche\"}"},
  };
  return entries;
}

// The result differs from the input but keeps its length and stays hexadecimal: a final 8 becomes
// 0, and a final 0 becomes 1. The input must not be empty.
std::string with_last_digit_changed(std::string link) {
  link.back() = link.back() == '0' ? '1' : '0';
  return link;
}

// With nothing added, the root comes back as it was given, not digested. An empty root follows the
// same rule.
TEST(ActionLogChecker, NoEntriesGiveTheEmptyDigestAndLeaveTheRootAsLastLink) {
  for (std::string_view root : {kRoot, std::string_view()}) {
    SCOPED_TRACE("chain root \"" + std::string(root) + "\"");
    LogFindings findings = check_log(root, {});
    EXPECT_EQ(findings.entry_count, 0U);
    EXPECT_EQ(findings.log_hash, kEmptyDigest);
    EXPECT_TRUE(findings.chain_intact);
    EXPECT_EQ(findings.break_id, "");
    EXPECT_EQ(findings.last_link, root);
  }
}

// All cases share one intact log. A break is expected to freeze break_id and last_link, while the
// count and the log digest go on to the end.
TEST(ActionLogChecker, WalksTheChainOfFiveEntries) {
  const HandLog log = hand_log(kRoot, five_entries());
  const std::string intact_log_hash = digest_text(joined(log.lines));

  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> tamper;
    bool intact;
    std::string break_id;
    std::string last_link;
  };
  // After a break, last_link is the link computed for the breaking entry. With the third station
  // changed, that is the digest over links[1] and the changed texts, so the expected value needs a
  // changed copy of the entry.
  const HandEntry& third = five_entries()[2];
  HandEntry changed_third = third;
  changed_third.station = "inkinG";
  const Case cases[] = {
      {"every stored link right", [](std::vector<std::string>&) {}, true, "", log.links[4]},
      {"one character of the third station changed",
       [](std::vector<std::string>& lines) {
         lines[2] = replaced(lines[2], R"("station":"inking")", R"("station":"inkinG")");
       },
       false, "e3", hand_link(log.links[1], changed_third)},
      {"only the last stored hash wrong: the computed head is still right",
       [&](std::vector<std::string>& lines) {
         // The stored hash is not part of the link text, so the link computed for e5 is still
         // links[4] although the comparison with the stored one fails.
         lines[4] = replaced(lines[4], log.links[4], with_last_digit_changed(log.links[4]));
       },
       false, "e5", log.links[4]},
      {"only the first stored hash wrong: later right hashes do not help",
       [&](std::vector<std::string>& lines) {
         // Entries e2 to e5 still store right hashes, yet the first break stands and last_link
         // stays at links[0].
         lines[0] = replaced(lines[0], log.links[0], with_last_digit_changed(log.links[0]));
       },
       false, "e1", log.links[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tampering works on a copy, so every case starts from the intact lines.
    std::vector<std::string> lines = log.lines;
    c.tamper(lines);
    LogFindings findings = check_log(kRoot, lines);
    // Every entry enters the count and the log digest, before and after a break.
    EXPECT_EQ(findings.entry_count, 5U);
    EXPECT_EQ(findings.log_hash, digest_text(joined(lines)));
    // Compares two truth values: the digest must equal the intact one exactly when the chain
    // holds. That works for this table because each edit in it also breaks the chain.
    EXPECT_EQ(findings.log_hash == intact_log_hash, c.intact);
    EXPECT_EQ(findings.chain_intact, c.intact);
    EXPECT_EQ(findings.break_id, c.break_id);
    EXPECT_EQ(findings.last_link, c.last_link);
  }
}

TEST(ActionLogChecker, LogDigestCoversCanonicalTextNotFileBytes) {
  // Spacing, member order, escapes and number forms of the file are gone once
  // a line is read; the digest sees the canonical text alone.
  const std::string hash = digest_text(std::string(kRoot) + "e1t1inkstroke" + R"({"a":1,"b":[true,null,0.5]})");
  const std::string canonical = R"({"action_type":"stroke","hash":")" + hash +
                                R"(","id":"e1","params":{"a":1,"b":[true,null,0.5]},"station":"ink","timestamp":"t1"})";
  const std::string as_written = " { \"hash\" : \"" + hash +
                                 "\",\t\"\\u0073tation\":\"ink\", \"params\":{ \"b\":[ true , null, 5e-1 ],"
                                 " \"a\":1 }, \"id\":\"e1\",\"timestamp\":\"t1\",\"action_type\":\"stroke\" }\r";

  LogFindings findings = check_log(kRoot, {as_written});
  EXPECT_EQ(findings.log_hash, digest_text(canonical)) << "one entry: its text alone, no line feed";
  EXPECT_TRUE(findings.chain_intact);
  EXPECT_EQ(findings.last_link, hash);
}

// The added member lies outside the five that make up a link, so the hash already stored in the
// second line stays right and only the digest over whole lines moves.
TEST(ActionLogChecker, ExtraMemberChangesTheLogDigestButNotTheChain) {
  const HandLog log = hand_log(kRoot, five_entries());
  std::vector<std::string> lines = log.lines;
  // "a_note" sorts before "action_type", so the line stays canonical.
  lines[1] = replaced(lines[1], R"({"action_type")", R"({"a_note":"extra","action_type")");

  LogFindings findings = check_log(kRoot, lines);
  EXPECT_EQ(findings.log_hash, digest_text(joined(lines)));
  EXPECT_NE(findings.log_hash, digest_text(joined(log.lines)));
  EXPECT_TRUE(findings.chain_intact);
  EXPECT_EQ(findings.last_link, log.links[4]);
}

// Four members enter as decoded characters, params as canonical JSON. A line feed in station is
// therefore one raw byte, while in params it is written as backslash and n. A missing or mistyped
// text adds nothing, but missing params add "null": an id of 7 turns "Pe1tsanull" into "Ptsanull".
TEST(ChainLink, LinkTextIsPreviousLinkThenTheFourTextsThenCanonicalParams) {
  struct Case {
    const char* name;
    std::string_view previous;
    std::string entry;
    // The text before digesting, so a failing link_text shows which part is wrong; the two digest
    // comparisons below it could only show that something differs.
    std::string expected;
  };
  const Case cases[] = {
      {"all five members", "P", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","params":{"a":1,"b":2}})",
       R"(Pe1tsa{"a":1,"b":2})"},
      {"params member order does not matter", "P",
       R"({"params":{"b":2,"a":1},"action_type":"a","station":"s","timestamp":"t","id":"e1"})",
       R"(Pe1tsa{"a":1,"b":2})"},
      {"absent params write as null", "P", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a"})",
       "Pe1tsanull"},
      {"null params write as null", "P",
       R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","params":null})", "Pe1tsanull"},
      {"string params keep their quotes and escapes", "P",
       R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","params":"say \"hi\"\u000a"})",
       R"(Pe1tsa"say \"hi\"\n")"},
      {"texts are the characters read, not their escapes", "P",
       R"({"id":"e\u0031","timestamp":"t","station":"caf\u00e9\n","action_type":"a"})",
       "Pe1tcaf\xc3\xa9\nanull"},
      {"a numeric id adds nothing", "P", R"({"id":7,"timestamp":"t","station":"s","action_type":"a"})",
       "Ptsanull"},
      {"mistyped texts add nothing", "P", R"({"id":"e1","timestamp":5,"station":["s"],"action_type":true})",
       "Pe1null"},
      {"names differing in case are other members", "P",
       R"({"ID":"e1","Timestamp":"t","station":"s","action_type":"a","Params":1})", "Psanull"},
      {"an extra member is not part of the link", "P",
       R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","note":"x","hash":"h"})", "Pe1tsanull"},
      {"an empty root: the text begins with the id", "",
       R"({"id":"e1","timestamp":"t","station":"s","action_type":"a"})", "e1tsanull"},
      {"an entry that is no object has only defaults", "P", "[1,2]", "Pnull"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = parse_json(c.entry);
    // Fatal, because the lines below use the parsed root; a failed parse ends the whole test and
    // not just this row.
    ASSERT_TRUE(entry) << c.entry;
    EXPECT_EQ(link_text(c.previous, entry->root()), c.expected);
    EXPECT_EQ(chain_link(c.previous, entry->root()), digest_text(c.expected));

    // The checker's reused buffers build the same text.
    ActionLogChecker checker(c.previous);
    checker.add_entry(entry->root());
    // None of these entries stores its right hash, so the chain breaks here, and last_link still
    // has to be the computed link.
    EXPECT_EQ(checker.finish().last_link, digest_text(c.expected));
  }
}

// The stored hash must equal the computed link character for character. A numeric id reads as
// empty both in the link and in break_id, so an empty break_id does not mean that the chain held;
// only chain_intact tells.
TEST(ActionLogChecker, ReadsTheStoredHashAndTheBreakIdExactly) {
  struct Case {
    const char* name;
    std::string entry;  // {LINK} stands for the digest text of link_text
    std::string link_text;
    bool intact;
    std::string break_id;
  };
  const std::string root(kRoot);
  const Case cases[] = {
      {"a numeric id reads as empty in the link", R"({"id":7,"timestamp":"t","station":"s","action_type":"a","hash":"{LINK}"})",
       root + "tsanull", true, ""},
      {"a break at a numeric id shows an empty id", R"({"id":7,"timestamp":"t","station":"s","action_type":"a","hash":"0"})",
       root + "tsanull", false, ""},
      {"an upper-case stored hash is another text", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","hash":"{UPPER}"})",
       root + "e1tsanull", false, "e1"},
      {"a hash with a trailing space is another text", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","hash":"{LINK} "})",
       root + "e1tsanull", false, "e1"},
      {"\"Hash\" is not the hash", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","Hash":"{LINK}"})",
       root + "e1tsanull", false, "e1"},
      {"a numeric hash reads as empty", R"({"id":"e1","timestamp":"t","station":"s","action_type":"a","hash":1})",
       root + "e1tsanull", false, "e1"},
      {"an entry that is no object breaks with an empty id", R"("e1")", root + "null", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = digest_text(c.link_text);
    std::string upper = link;
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
    std::string entry = c.entry;
    // The link can be inserted after it was computed because the hash member is not part of the
    // link text. The find comes first since replaced fails the test on a missing marker, and
    // several rows have none.
    if (entry.find("{LINK}") != std::string::npos) entry = replaced(entry, "{LINK}", link);
    if (entry.find("{UPPER}") != std::string::npos) entry = replaced(entry, "{UPPER}", upper);

    LogFindings findings = check_log(kRoot, {entry});
    EXPECT_EQ(findings.chain_intact, c.intact);
    EXPECT_EQ(findings.break_id, c.break_id);
    EXPECT_EQ(findings.last_link, link);
  }
}

TEST(ActionLogChecker, AgreesWithChainLinkAndTheBuilderOnARealisticLog) {
  // The checker's streaming path (reused buffers, fed digest) against the plain
  // functions: the builder chains with chain_link and digests each written line
  // read back as canonical_text.
  std::vector<std::string> entries;
  for (std::uint64_t index = 0; index < 300; ++index) entries.push_back(tools::realistic_entry(index, 7));
  const tools::EvidenceSet set = tools::make_evidence(entries, "asset");

  ActionLogChecker checker(set.fields.chain_root);
  std::string link = set.fields.chain_root;
  std::size_t start = 0;
  // Takes only lines that end in a line feed: "a\nb\n" yields "a" and "b". A last line without one
  // would be passed over, and the count of 300 would then fail.
  for (std::size_t end = set.log.find('\n'); end != std::string::npos; end = set.log.find('\n', start)) {
    auto entry = parse_json(std::string_view(set.log).substr(start, end - start));
    ASSERT_TRUE(entry);
    link = chain_link(link, entry->root());
    checker.add_entry(entry->root());
    // Must move before the loop's step runs, because that step searches from start; left as it
    // was, the same line would be found forever.
    start = end + 1;
  }
  LogFindings findings = checker.finish();
  EXPECT_EQ(findings.entry_count, 300U);
  EXPECT_TRUE(findings.chain_intact) << "broke at " << findings.break_id;
  EXPECT_EQ(findings.log_hash, set.fields.action_log_hash);
  EXPECT_EQ(findings.last_link, link);
  // The head is reached three ways: by the checker, by the chain_link calls in the loop and by the
  // builder.
  EXPECT_EQ(findings.last_link, set.fields.chain_head);
}

}  // namespace
}  // namespace talvane
