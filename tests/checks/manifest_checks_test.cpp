// Reading a manifest's claims with their defaults, and deciding the six checks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

// Tests the two steps from a manifest to a verdict: read_manifest_claims turns parsed JSON into
// ManifestClaims, and decide_checks compares claims, log findings and an asset digest to set six
// results. Both tests are tables of small departures from a state where everything is right.
// Reading starts from kFullManifest and full_claims, which must describe the same manifest;
// deciding starts from full_claims with its own asset digest and a matching LogFindings. Each row
// gets new copies, applies its change and compares every result, so a change that reaches an
// unrelated claim or check fails too.
constexpr std::string_view kDigestA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
// The four digests differ from one another, so a reader that mixed up two members would be caught.
// This one also serves as the wrong chain head in the deciding table.
constexpr std::string_view kDigestB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";
constexpr std::string_view kDigestC = "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6";
constexpr std::string_view kDigestD = "18ac3e7343f016890c510e93f935261169d9e3f565436429830faf0934f4f8e4";

// The members a complete manifest declares; each table row changes a few.
ManifestClaims full_claims() {
  ManifestClaims claims;
  claims.action_log_hash = kDigestA;
  claims.chain_root = kDigestB;
  claims.chain_head = kDigestC;
  // Tied to the entry_count of 3 in matching_log; changing one without the other fails the count
  // check in rows that expect it to pass.
  claims.total_actions = 3;
  claims.stations = {"sketch", "inking"};
  claims.duration_seconds = 42;
  claims.asset_hash = kDigestD;
  claims.no_ai_declared = true;
  // Holds the member's JSON text, not a truth value: the literal false gives false without quotes,
  // while the string "false" keeps its quotes. Only the literal sets no_ai_declared.
  claims.ai_in_creation_path = "false";
  claims.tool_name = "Talvane Studio";
  claims.tool_version = "2.4.1";
  return claims;
}

// Must agree with full_claims member by member. The spacing matters as well, because table rows
// search this text for exact pieces. The nested authorship under "ignored" would give 9 actions to
// a reader that looked for names at any depth.
const std::string kFullManifest = R"({
  "authorship": {
    "action_log_hash": "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
    "chain_root": "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d",
    "chain_head": "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6",
    "total_actions": 3,
    "stations_used": ["sketch", "inking"],
    "duration_seconds": 42
  },
  "output": {"asset_hash": "18ac3e7343f016890c510e93f935261169d9e3f565436429830faf0934f4f8e4", "format": "png"},
  "tool": {"name": "Talvane Studio", "version": "2.4.1", "ai_in_creation_path": false},
  "ignored": {"authorship": {"total_actions": 9}}
})";

// Replaces the first occurrence in a copy, and a missing piece fails the test instead of silently
// giving the unchanged manifest. The result must still be JSON: when asset_hash becomes 18, the
// replacement also opens a member "x" to take the rest of the old digest string.
std::string manifest_with(std::string_view from, std::string_view to) {
  std::string text = kFullManifest;
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Compares field by field without stopping, so a failing row names each claim that differs. A
// claim added to ManifestClaims goes unchecked until it has a line here.
void expect_claims(const ManifestClaims& actual, const ManifestClaims& expected) {
  EXPECT_EQ(actual.action_log_hash, expected.action_log_hash);
  EXPECT_EQ(actual.chain_root, expected.chain_root);
  EXPECT_EQ(actual.chain_head, expected.chain_head);
  EXPECT_EQ(actual.total_actions, expected.total_actions);
  EXPECT_EQ(actual.stations, expected.stations);
  EXPECT_EQ(actual.duration_seconds, expected.duration_seconds);
  EXPECT_EQ(actual.asset_hash, expected.asset_hash);
  EXPECT_EQ(actual.no_ai_declared, expected.no_ai_declared);
  EXPECT_EQ(actual.ai_in_creation_path, expected.ai_in_creation_path);
  EXPECT_EQ(actual.tool_name, expected.tool_name);
  EXPECT_EQ(actual.tool_version, expected.tool_version);
}

// Faults stay local: a mistyped member resets its own claim, a mistyped group resets that group's
// claims, and a root that is no object leaves everything at its default. No case is an error, so
// the reader returns claims for any JSON that parses.
TEST(ReadManifestClaims, EveryMemberWithItsDefault) {
  const ManifestClaims defaults;
  // What remains when authorship is unusable: its six claims are reset while the output and tool
  // claims stay. The rows using it keep the full manifest from "output" onwards and put a
  // different authorship in front.
  ManifestClaims authorship_defaults = full_claims();
  authorship_defaults.action_log_hash.clear();
  authorship_defaults.chain_root.clear();
  authorship_defaults.chain_head.clear();
  authorship_defaults.total_actions = 0;
  authorship_defaults.stations.clear();
  authorship_defaults.duration_seconds = 0;

  struct Case {
    const char* name;
    std::string manifest;
    // Receives a complete set of claims and edits it into what the reader must return, so a row
    // states only the differences.
    std::function<void(ManifestClaims&)> expect;  // changes to full_claims()
  };
  // Counts are accepted only as plain unsigned integers: 3.0, 3e0, -3 and "3" all read as 0. The
  // limit 18446744073709551615 is kept, and one more gives 0, not a clamped value. The mixed
  // stations list has seven items, of which the three strings survive in order, the empty one
  // included.
  const Case cases[] = {
      {"a complete manifest; other members ignored", kFullManifest, [](ManifestClaims&) {}},
      {"an empty object declares nothing", "{}", [&](ManifestClaims& c) { c = defaults; }},
      {"an array manifest declares nothing", R"([{"authorship":{"total_actions":3}}])",
       [&](ManifestClaims& c) { c = defaults; }},
      {"a string manifest declares nothing", R"("authorship")", [&](ManifestClaims& c) { c = defaults; }},
      {"a null manifest declares nothing", "null", [&](ManifestClaims& c) { c = defaults; }},
      {"authorship as a string: only its claims default",
       std::string(R"({"authorship":"x",)") + kFullManifest.substr(kFullManifest.find("\"output\"")),
       [&](ManifestClaims& c) { c = authorship_defaults; }},
      {"authorship as an array: only its claims default",
       std::string(R"({"authorship":[{"total_actions":3}],)") + kFullManifest.substr(kFullManifest.find("\"output\"")),
       [&](ManifestClaims& c) { c = authorship_defaults; }},
      {"member names differ in case", manifest_with(R"("chain_root")", R"("Chain_Root")"),
       [](ManifestClaims& c) { c.chain_root.clear(); }},
      {"group names differ in case", manifest_with(R"("tool")", R"("Tool")"), [](ManifestClaims& c) {
         // A group under another name counts as missing, so all four claims reset together.
         // Without a declaration no_ai_declared is false: silence is not read as a statement that
         // no AI was used.
         c.no_ai_declared = false;
         c.ai_in_creation_path.clear();
         c.tool_name.clear();
         c.tool_version.clear();
       }},
      {"total_actions 3.0 is not an unsigned integer", manifest_with("\"total_actions\": 3", "\"total_actions\": 3.0"),
       [](ManifestClaims& c) { c.total_actions = 0; }},
      {"total_actions 3e0", manifest_with("\"total_actions\": 3", "\"total_actions\": 3e0"),
       [](ManifestClaims& c) { c.total_actions = 0; }},
      {"total_actions -3", manifest_with("\"total_actions\": 3", "\"total_actions\": -3"),
       [](ManifestClaims& c) { c.total_actions = 0; }},
      {"total_actions \"3\"", manifest_with("\"total_actions\": 3", "\"total_actions\": \"3\""),
       [](ManifestClaims& c) { c.total_actions = 0; }},
      {"total_actions at the unsigned limit",
       manifest_with("\"total_actions\": 3", "\"total_actions\": 18446744073709551615"),
       [](ManifestClaims& c) { c.total_actions = UINT64_MAX; }},
      {"total_actions beyond the unsigned limit",
       manifest_with("\"total_actions\": 3", "\"total_actions\": 18446744073709551616"),
       [](ManifestClaims& c) { c.total_actions = 0; }},
      {"duration_seconds 12.5", manifest_with("\"duration_seconds\": 42", "\"duration_seconds\": 12.5"),
       [](ManifestClaims& c) { c.duration_seconds = 0; }},
      {"stations with non-strings keep only the strings, in order",
       manifest_with(R"(["sketch", "inking"])", R"(["sketch", 1, null, "inking", ["x"], {"s":"y"}, ""])"),
       [](ManifestClaims& c) { c.stations = {"sketch", "inking", ""}; }},
      {"stations as an empty array", manifest_with(R"(["sketch", "inking"])", "[]"),
       [](ManifestClaims& c) { c.stations.clear(); }},
      {"stations as a string", manifest_with(R"(["sketch", "inking"])", R"("sketch")"),
       [](ManifestClaims& c) { c.stations.clear(); }},
      {"ai_in_creation_path true", manifest_with("\"ai_in_creation_path\": false", "\"ai_in_creation_path\": true"),
       [](ManifestClaims& c) { c.no_ai_declared = false; c.ai_in_creation_path = "true"; }},
      {"ai_in_creation_path \"false\"",
       manifest_with("\"ai_in_creation_path\": false", "\"ai_in_creation_path\": \"false\""),
       [](ManifestClaims& c) { c.no_ai_declared = false; c.ai_in_creation_path = "\"false\""; }},
      {"ai_in_creation_path 0", manifest_with("\"ai_in_creation_path\": false", "\"ai_in_creation_path\": 0"),
       [](ManifestClaims& c) { c.no_ai_declared = false; c.ai_in_creation_path = "0"; }},
      {"ai_in_creation_path null", manifest_with("\"ai_in_creation_path\": false", "\"ai_in_creation_path\": null"),
       [](ManifestClaims& c) { c.no_ai_declared = false; c.ai_in_creation_path = "null"; }},
      {"ai_in_creation_path absent", manifest_with(", \"ai_in_creation_path\": false", ""),
       [](ManifestClaims& c) {
         // An absent member leaves this text empty while a null one gives "null", so the two can
         // be told apart although neither counts as a declaration.
         c.no_ai_declared = false;
         c.ai_in_creation_path.clear();
       }},
      {"an upper-case digest is kept as written",
       manifest_with("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
                     "CA9D6FAB7F1FC28C436B0E8C6E4D39A1C7BC21587CAB4C0A8CB796735A80C201"),
       [](ManifestClaims& c) { c.action_log_hash = "CA9D6FAB7F1FC28C436B0E8C6E4D39A1C7BC21587CAB4C0A8CB796735A80C201"; }},
      {"texts are the characters read, not their escapes",
       manifest_with(R"("Talvane Studio")", R"("Talvane\u0020Studio \u00e9\"")"),
       [](ManifestClaims& c) { c.tool_name = "Talvane Studio \xc3\xa9\""; }},
      {"mistyped texts read as empty", manifest_with(R"("asset_hash": "18ac)", R"("asset_hash": 18, "x": "18ac)"),
       [](ManifestClaims& c) { c.asset_hash.clear(); }},
      {"a version without a name", manifest_with(R"("name": "Talvane Studio", )", ""),
       [](ManifestClaims& c) { c.tool_name.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_json(c.manifest);
    // Fatal, because the root cannot be read after a failed parse. The message carries the
    // parser's error and the manifest text, since most manifests here are produced by text
    // replacement.
    ASSERT_TRUE(manifest) << error_description(manifest.error()) << "\n" << c.manifest;
    // Built anew for each row, as expect edits it in place.
    ManifestClaims expected = full_claims();
    c.expect(expected);
    expect_claims(read_manifest_claims(manifest->root()), expected);
  }
}

// Declared digests are compared as texts, with no folding of case or trimming, and each check is
// decided on its own: a broken chain leaves the head check true as long as the last link equals
// the declared head.
TEST(DecideChecks, EachCheckComparesExactly) {
  const std::string asset_digest = digest_text("asset bytes");
  auto matching_claims = [&] {
    ManifestClaims claims = full_claims();
    // full_claims declares a fixed digest for the asset. It is replaced by that of the bytes used
    // here, or the asset check would fail in every row.
    claims.asset_hash = asset_digest;
    return claims;
  };
  // The findings that fit full_claims: three entries, the same log digest, and a last link equal
  // to the declared head.
  auto matching_log = [] {
    LogFindings log;
    log.entry_count = 3;
    log.log_hash = kDigestA;
    log.chain_intact = true;
    log.last_link = kDigestC;
    return log;
  };

  struct Case {
    const char* name;
    // The third argument is the asset's digest as text, not its bytes, so a row that changes the
    // asset assigns a new digest.
    std::function<void(ManifestClaims&, LogFindings&, std::string&)> change;
    CheckResults expected;  // in report order
  };
  // Filled by position, so the values follow the declaration order of CheckResults.
  const CheckResults all_pass{true, true, true, true, true, true};
  // Takes a pointer to the one member that should be false and leaves the other five true. Each
  // failing row thus also asserts that its change touches no other check.
  auto all_but = [&](bool CheckResults::*failing) {
    CheckResults results = all_pass;
    results.*failing = false;
    return results;
  };
  const Case cases[] = {
      {"everything matches", [](auto&, auto&, auto&) {}, all_pass},
      {"log digest declared in upper case",
       [](ManifestClaims& c, auto&, auto&) {
         // The same hexadecimal value in other letters. It fails because the computed digest is
         // lower case and the texts are compared as they stand.
         c.action_log_hash = "CA9D6FAB7F1FC28C436B0E8C6E4D39A1C7BC21587CAB4C0A8CB796735A80C201";
       },
       all_but(&CheckResults::log_hash_match)},
      {"log digest declared with a trailing space",
       [](ManifestClaims& c, auto&, auto&) { c.action_log_hash += ' '; }, all_but(&CheckResults::log_hash_match)},
      {"no log digest declared", [](ManifestClaims& c, auto&, auto&) { c.action_log_hash.clear(); },
       all_but(&CheckResults::log_hash_match)},
      {"chain broken", [](auto&, LogFindings& l, auto&) { l.chain_intact = false; },
       all_but(&CheckResults::chain_intact)},
      {"chain head differs", [](auto&, LogFindings& l, auto&) { l.last_link = kDigestB; },
       all_but(&CheckResults::chain_head_match)},
      {"no head, no root, no entries: empty equals empty",
       [](ManifestClaims& c, LogFindings& l, auto&) {
         // Both sides are cleared, and two equal empty texts count as a match; no special rule
         // demands that a head be declared.
         c.chain_head.clear();
         l.last_link.clear();
       },
       all_pass},
      {"asset digest declared in upper case",
       [&](ManifestClaims& c, auto&, auto&) {
         // Raises only the letters a to f and leaves the digits, so the digest keeps its value and
         // only its spelling differs.
         for (char& ch : c.asset_hash) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
       },
       all_but(&CheckResults::asset_hash_match)},
      {"asset changed", [](auto&, auto&, std::string& asset) { asset = digest_text("asset bytez"); },
       all_but(&CheckResults::asset_hash_match)},
      {"an empty asset matches only the digest of zero bytes",
       [](ManifestClaims& c, auto&, std::string& asset) {
         // Zero bytes have a digest of their own, so an empty asset passes only when the manifest
         // declares exactly that digest.
         asset = digest_text("");
         c.asset_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
       },
       all_pass},
      {"AI not declared absent", [](ManifestClaims& c, auto&, auto&) { c.no_ai_declared = false; },
       all_but(&CheckResults::no_ai)},
      {"declared 5 actions, 4 entries", [](ManifestClaims& c, LogFindings& l, auto&) {
         // Both numbers differ from the usual 3, so the row fails on 5 against 4 and does not
         // depend on the default count.
         c.total_actions = 5;
         l.entry_count = 4;
       },
       all_but(&CheckResults::action_count_match)},
      {"no count declared and no entries", [](ManifestClaims& c, LogFindings& l, auto&) {
         // The reader also gives 0 for a missing or mistyped count. Such a manifest therefore
         // passes this check with an empty log, and fails it in the next row, where 0 meets 3
         // entries.
         c.total_actions = 0;
         l.entry_count = 0;
       },
       all_pass},
      {"no count declared and some entries", [](ManifestClaims& c, auto&, auto&) { c.total_actions = 0; },
       all_but(&CheckResults::action_count_match)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Claims, findings and digest are all rebuilt before the change, so no row sees the edits of
    // an earlier one.
    ManifestClaims claims = matching_claims();
    LogFindings log = matching_log();
    std::string asset = asset_digest;
    c.change(claims, log, asset);
    CheckResults results = decide_checks(claims, log, asset);
    EXPECT_EQ(results.log_hash_match, c.expected.log_hash_match);
    EXPECT_EQ(results.chain_intact, c.expected.chain_intact);
    EXPECT_EQ(results.chain_head_match, c.expected.chain_head_match);
    EXPECT_EQ(results.asset_hash_match, c.expected.asset_hash_match);
    EXPECT_EQ(results.no_ai, c.expected.no_ai);
    EXPECT_EQ(results.action_count_match, c.expected.action_count_match);
    EXPECT_EQ(results.verified(), c.expected.verified());
  }
}

}  // namespace
}  // namespace talvane
