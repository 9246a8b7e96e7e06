// The usage examples in the opening comments of the public headers, compiled
// and run as a program that links the installed library would write them.
//
// Each example is copied from its header as written; where an example states a
// value in a comment ("// true", "// text == ..."), the test asserts it. Keep
// the copies in step with the headers: an example that no longer compiles or
// no longer does what its comment says fails here first.
//
// Only the public headers are included: this is the library as a consumer sees it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_directory.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/profile.hpp"
#include "talvane/signature.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"
#include "talvane/utf8.hpp"
#include "talvane/verify.hpp"
#include "tools/signed_example.hpp"

namespace {

// ---- digest.hpp -------------------------------------------------------------

TEST(HeaderExamples, DigestTextWholeAndInPieces) {
  const auto fail = [](const std::string& why) { ADD_FAILURE() << why; };
  if (std::optional<std::string> why = talvane::prepare_digests()) return fail(*why);
  EXPECT_EQ(talvane::digest_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  talvane::Sha256 log_digest;  // the same, fed in pieces
  log_digest.update("a");
  log_digest.update("bc");
  std::string same = log_digest.finish_text();
  EXPECT_EQ(same, talvane::digest_text("abc"));
}

// ---- signature.hpp ----------------------------------------------------------

TEST(HeaderExamples, SignatureCheckedAgainstAllowedSigners) {
  // A manifest signed with `ssh-keygen -Y sign -n talvane-evidence` by the key listed below
  // (the signed example the tests share).
  talvane::testing::FixtureDirectory directory;
  const std::string manifest_bytes(talvane::tools::kSignedManifest);
  const std::string manifest_path = directory.write("provenance.json", manifest_bytes).string();
  directory.write("provenance.json.sig", std::string(talvane::tools::kManifestSignature));
  const std::string allowed_signers_path =
      directory.write("allowed_signers", "author@example.org " + std::string(talvane::tools::kSignerKey) + "\n")
          .string();
  std::ostringstream cout;
  const auto example = [&](const auto& fail) {
    talvane::Result<talvane::AllowedSigners, talvane::AllowedSignersError> signers =
        talvane::AllowedSigners::load(allowed_signers_path);
    if (!signers) return fail(signers.error().description());  // "line 3: unknown option ..."
    talvane::SignatureOptions options;
    options.identity = "author@example.org";
    talvane::SignatureCheck check = talvane::check_signature_file(
        manifest_bytes, talvane::signature_path_for(manifest_path), *signers, options);
    cout << talvane::status_name(check.status) << ": " << check.reason << '\n';
  };
  example([](const std::string& why) { ADD_FAILURE() << why; });
  EXPECT_TRUE(cout.str().starts_with("valid: signed by author@example.org with ssh-ed25519 key SHA256:Fj3jPE/1"))
      << cout.str();

  directory.write("allowed_signers", "# authors\n\nauthor@example.org bogus ssh-ed25519 AAAA\n");
  std::string why;
  example([&why](const std::string& text) { why = text; });
  EXPECT_EQ(why, "line 3: unknown option \"bogus\"");
}

// ---- utf8.hpp ---------------------------------------------------------------

TEST(HeaderExamples, Utf8Check) {
  EXPECT_TRUE(talvane::is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(talvane::is_valid_utf8("\xC0\xAF"));  // overlong
}

// ---- profile.hpp ------------------------------------------------------------

TEST(HeaderExamples, WorkProfileOfTwoEntries) {
  talvane::WorkProfile profile;
  profile.add_entry("2024-03-14T09:00:00.075Z", "inking");
  profile.add_entry("2024-03-14T09:00:03.558Z", "colouring");
  EXPECT_EQ(profile.sittings(), 1u);
  EXPECT_EQ(profile.stations()[0].actions, 1u);  // for "inking"
  EXPECT_EQ(profile.stations()[0].name, "inking");
}

// ---- io_failure.hpp ---------------------------------------------------------

TEST(HeaderExamples, IoFailureTexts) {
  talvane::IoFailure failure = talvane::IoFailure::os(ENOENT);
  // Called unqualified, as in the header: found through the argument's namespace.
  EXPECT_EQ(io_failure_description(failure),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

// ---- json.hpp ---------------------------------------------------------------

// The example returns early from a void function on a failed read; `result`
// receives what it computed.
void json_example(std::string& result, std::optional<bool>& checked) {
  auto doc = talvane::parse_json(R"({"b":1,"a":[true,2.50]})");
  if (!doc) { std::puts(talvane::error_description(doc.error()).c_str()); return; }
  std::string text = talvane::canonical_text(doc->root());
  std::optional<bool> first = doc->root().find("a")->elements()[0].boolean_or_none();  // true
  result = text;
  checked = first;
}

TEST(HeaderExamples, JsonCanonicalText) {
  std::string text;
  std::optional<bool> first;
  json_example(text, first);
  EXPECT_EQ(text, R"({"a":[true,2.5],"b":1})");
  EXPECT_EQ(first, true);
}

// ---- result.hpp -------------------------------------------------------------

// The example with its two callbacks: `report` for the error, `use` for the
// value. It runs on the header's text and on one that is not JSON, so both
// branches are taken.
std::string result_example(std::string_view json) {
  std::string outcome;
  const auto report = [&](const talvane::JsonError& error) { outcome = "error: " + error.message; };
  const auto use = [&](const talvane::JsonValue& root) { outcome = "use: " + talvane::canonical_text(root); };
  [&] {
    talvane::Result<talvane::JsonDocument, talvane::JsonError> read =
        talvane::parse_json(json);
    if (!read) return report(read.error());
    use(read->root());
  }();
  return outcome;
}

TEST(HeaderExamples, ResultValueOrError) {
  EXPECT_EQ(result_example(R"({"a":1})"), R"(use: {"a":1})");
  EXPECT_EQ(result_example(""), "error: EOF while parsing a value");
}

// ---- evidence.hpp -----------------------------------------------------------

TEST(HeaderExamples, ReadingManifestMembers) {
  const std::string text = R"({"authorship":{"chain_root":"r00t","total_actions":3},"tool":{}})";
  auto manifest = talvane::parse_json(text);
  ASSERT_TRUE(manifest.ok());
  const talvane::JsonValue& authorship = talvane::member_of(manifest->root(), "authorship");
  std::string_view root = talvane::text_or_empty(talvane::member_of(authorship, "chain_root"));
  std::uint64_t count = talvane::unsigned_or_zero(talvane::member_of(authorship, "total_actions"));
  EXPECT_EQ(root, "r00t");
  EXPECT_EQ(count, 3U);
}

// ---- checks.hpp and verify.hpp ----------------------------------------------
//
// The chain example produces evidence in-process; the verify example checks it
// from files. Together they are the round trip a recording application and a
// review service make through the public API alone.

struct Evidence {
  std::string manifest;
  std::string log;
  std::string asset;
  std::string chain_head;
};

// Valid evidence for three entries (one with params, one with params null, one
// without), built with the chain example of checks.hpp.
Evidence produce_evidence() {
  const std::vector<std::string> entry_texts = {
      R"({"id":"a1","timestamp":"2026-03-01T09:00:00Z","station":"paint","action_type":"stroke","params":{"size":4,"colour":"#102030"}})",
      R"({"id":"a2","timestamp":"2026-03-01T09:00:05Z","station":"paint","action_type":"undo","params":null})",
      R"({"id":"a3","timestamp":"2026-03-01T09:01:40Z","station":"review","action_type":"approve"})",
  };
  std::vector<talvane::JsonDocument> documents;
  std::vector<talvane::JsonValue> entries;
  for (const std::string& text : entry_texts) {
    auto parsed = talvane::parse_json(text);
    EXPECT_TRUE(parsed.ok()) << text;
    if (!parsed) return {};
    documents.push_back(std::move(parsed).value());
    entries.push_back(documents.back().root());
  }
  const std::string chain_root = talvane::digest_text("recording session 7");

  // The example, with each link kept for the log lines.
  std::vector<std::string> links;
  std::string link = chain_root;
  for (const talvane::JsonValue& entry : entries) {
    link = talvane::chain_link(link, entry);  // store it as the entry's "hash"
    links.push_back(link);
  }
  // link is the chain head to record in the manifest

  Evidence evidence;
  std::string joined_canonical;
  for (std::size_t i = 0; i < entry_texts.size(); ++i) {
    std::string line = entry_texts[i];
    line.insert(line.size() - 1, R"(,"hash":")" + links[i] + '"');
    evidence.log += line + '\n';
    auto stored = talvane::parse_json(line);
    EXPECT_TRUE(stored.ok()) << line;
    if (!stored) return {};
    if (i != 0) joined_canonical += '\n';
    joined_canonical += talvane::canonical_text(stored->root());
  }
  evidence.asset = std::string("\x89PNG\r\n\x1A\n", 8) + "not really an image";
  evidence.chain_head = link;
  evidence.manifest = R"({"authorship":{"action_log_hash":")" + talvane::digest_text(joined_canonical) +
                      R"(","chain_root":")" + chain_root + R"(","chain_head":")" + link +
                      R"(","total_actions":3,"stations_used":["paint","review"],"duration_seconds":100},)" +
                      R"("output":{"asset_hash":")" + talvane::digest_text(evidence.asset) + R"("},)" +
                      R"("tool":{"name":"Talvane Studio","version":"2.4.1","ai_in_creation_path":false}})";
  return evidence;
}

TEST(HeaderExamples, ProducedChainVerifiesInMemory) {
  const Evidence evidence = produce_evidence();
  ASSERT_FALSE(evidence.manifest.empty());

  auto verified = talvane::verify_evidence(evidence.manifest, evidence.log, evidence.asset);
  ASSERT_TRUE(verified.ok()) << verified.error().detail();
  const talvane::CheckResults& checks = verified->checks;
  EXPECT_TRUE(checks.log_hash_match);
  EXPECT_TRUE(checks.chain_intact);
  EXPECT_TRUE(checks.chain_head_match);
  EXPECT_TRUE(checks.asset_hash_match);
  EXPECT_TRUE(checks.no_ai);
  EXPECT_TRUE(checks.action_count_match);
  EXPECT_EQ(verified->log.entry_count, 3U);
  EXPECT_EQ(verified->log.last_link, evidence.chain_head);
  EXPECT_EQ(verified->claims.stations, (std::vector<std::string>{"paint", "review"}));
}

// The verify.hpp example, with its three paths and two streams as parameters
// so that it can run on files the test writes.
void verify_example(const talvane::EvidencePaths& paths, std::ostream& out, std::ostream& err) {
  auto verified = talvane::verify_evidence_files(paths);
  if (!verified) {
    err << talvane::context_message(verified.error().stage) << ": "
        << verified.error().detail() << '\n';
  } else if (verified->checks.verified()) {
    out << "VERIFIED\n";
  }
}

TEST(HeaderExamples, VerifyExampleOnFiles) {
  const Evidence valid = produce_evidence();
  ASSERT_FALSE(valid.manifest.empty());
  std::string tampered_log = valid.log;
  tampered_log.replace(tampered_log.find("\"review\""), 8, "\"reviEw\"");

  struct Case {
    const char* description;
    bool manifest_written;
    std::string manifest;
    std::string log;
    std::string expected_out;
    std::string expected_err;
  };
  const Case cases[] = {
      {"valid evidence is verified", true, valid.manifest, valid.log, "VERIFIED\n", ""},
      {"a changed station is neither verified nor a failure to load", true, valid.manifest, tampered_log, "", ""},
      {"a missing manifest is reported with its context message", false, "", valid.log, "",
       "Failed to read manifest: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"},
      {"an empty manifest is not JSON", true, "", valid.log, "",
       "Invalid manifest JSON: Error(\"EOF while parsing a value\", line: 1, column: 0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    talvane::testing::FixtureDirectory dir;
    talvane::EvidencePaths paths{dir.path_of("provenance.json"), dir.write("actions.jsonl", c.log),
                                 dir.write("sprite.png", valid.asset)};
    if (c.manifest_written) paths.manifest = dir.write("provenance.json", c.manifest);
    std::ostringstream out;
    std::ostringstream err;
    verify_example(paths, out, err);
    EXPECT_EQ(out.str(), c.expected_out);
    EXPECT_EQ(err.str(), c.expected_err);
  }
}

}  // namespace
