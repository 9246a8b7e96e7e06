// The page says what the run decided: for each way a set can fail beside its
// six checks (a signature that is untrusted, invalid or missing, a name given
// twice under --strict) and for a valid signature over files that disagree,
// the page `talvane inspect --html` writes shows the verdict of the text, of
// the JSON line and of the exit status, the signature's status of the JSON
// line, and each check's result of the JSON line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "trust/ssh_keygen.hpp"

namespace {

using talvane::testing::at;
using talvane::testing::FixtureDirectory;
using talvane::testing::read_json_line;
using talvane::testing::RunResult;
using talvane::testing::text_at;

// Written as the principal in allowed_signers and asked for again through --identity, so both uses
// must stay the same string for the valid case to pass.
constexpr const char* kAuthor = "author@example.org";
// Spelled as both outputs spell them: each name is a key under "checks" in the JSON line and,
// after "check-", the id of a row in the page.
const std::vector<std::string> kChecks = {"log_hash_match",   "chain_intact", "chain_head_match",
                                          "asset_hash_match", "no_ai",        "action_count_match"};

// A test gets its own directory and its own two keys, and the cases of its table share them. The
// members are public and the helpers const because the cases' lambdas get the fixture as a const
// reference and call them.
class PageAgreement : public testing::Test {
 public:
  void SetUp() override {
    TALVANE_REQUIRE_SSH_KEYGEN();
    // The empty -N gives keys without a passphrase, so signing never stops to ask for one. Only
    // author_key goes into allowed_signers; other_key exists to make sound signatures by a key
    // nobody listed.
    for (const char* key : {"author_key", "other_key"}) {
      ASSERT_EQ(keygen({"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", key}).status, 0);
    }
    // A .pub file already ends in a newline, so principal, space and file content make one
    // complete line.
    directory_.write("allowed_signers", std::string(kAuthor) + " " + read("author_key.pub"));
  }
  RunResult keygen(const std::vector<std::string>& arguments) const {
    return talvane::testing::run_ssh_keygen(directory_.path(), arguments);
  }
  // The old signature goes because cases share the directory: a case that does not sign must find
  // none, or "missing" would be reported as something else. Removing a file that is not there is
  // no error.
  void write(const talvane::tools::EvidenceSet& set) const {
    talvane::testing::write_set(directory_, set);
    std::filesystem::remove(directory_.path() / "m.json.sig");
  }
  // Signs the bytes m.json has at this moment, so it must follow write(), which also deletes the
  // signature. The default namespace is the one inspect expects when no --namespace is given, as
  // in every run of this test.
  void sign(const std::string& key, const std::string& name_space = "talvane-evidence") const {
    const RunResult run = keygen({"-Y", "sign", "-f", key, "-n", name_space, "m.json"});
    // A failed ASSERT leaves only this helper; the calling case goes on and fails in its own
    // checks as well.
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string read(const std::string& name) const { return talvane::testing::read_file(directory_.path() / name); }
  // The child runs inside the directory, which is why options can name allowed_signers and
  // page.html without a path.
  RunResult inspect(std::vector<std::string> extra) const {
    std::vector<std::string> arguments = {"inspect"};
    const std::vector<std::string> set = talvane::testing::set_arguments();
    arguments.insert(arguments.end(), set.begin(), set.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return talvane::testing::run_talvane(arguments, talvane::testing::in_directory(directory_.path()));
  }

  FixtureDirectory directory_;
};

// The sample set with a manifest that gives tool.ai_in_creation_path twice.
talvane::tools::EvidenceSet names_twice() {
  talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  const std::string flag = "\"ai_in_creation_path\": false";
  // Puts the opposite value in front of the original, giving "ai_in_creation_path": true,
  // "ai_in_creation_path": false. If the sample manifest stopped containing the flag in exactly
  // this spelling, find would return npos and replace would throw.
  set.manifest.replace(set.manifest.find(flag), flag.size(), "\"ai_in_creation_path\": true, " + flag);
  return set;
}

// The link is broken before the case signs, so the signature covers the manifest as it stands and
// verifies while the checks fail.
talvane::tools::EvidenceSet tampered() {
  talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  talvane::testing::store_wrong_link(set, 1);
  return set;
}

// Each case runs inspect three times over the same files, for text, JSON and page, then holds all
// three against the table and against each other.
TEST_F(PageAgreement, ThePageSaysWhatTheTextTheJsonAndTheStatusSay) {
  struct Case {
    const char* name;
    std::function<void(const PageAgreement&)> prepare;
    std::vector<std::string> options;
    const char* verdict;    // as the JSON names it
    const char* signature;  // the signature's status; empty when none is checked
  };
  // Without --identity, any principal listed for the key will do; for_author also demands that it
  // be kAuthor.
  const std::vector<std::string> signed_by = {"--allowed-signers", "allowed_signers"};
  const std::vector<std::string> for_author = {"--allowed-signers", "allowed_signers", "--identity", kAuthor};
  const std::vector<Case> cases = {
      {"valid signature", [](const auto& t) {
         t.write(talvane::testing::sample_set());
         t.sign("author_key");
       },
       for_author, "verified", "valid"},
      {"untrusted signature", [](const auto& t) {
         t.write(talvane::testing::sample_set());
         // The signature itself is sound, but its key is not in allowed_signers, hence untrusted
         // and not invalid.
         t.sign("other_key");
       },
       for_author, "failed", "untrusted"},
      {"invalid signature",
       [](const auto& t) {
         t.write(talvane::testing::sample_set());
         // The key is listed, but the signature was made for another namespace than the one
         // inspect checks, hence invalid and not untrusted.
         t.sign("author_key", "elsewhere");
       }, signed_by,
       "failed", "invalid"},
      {"missing signature", [](const auto& t) { t.write(talvane::testing::sample_set()); }, signed_by, "failed",
       "missing"},
      {"names twice under --strict", [](const auto& t) { t.write(names_twice()); }, {"--strict"}, "failed", ""},
      {"names twice, not strict", [](const auto& t) { t.write(names_twice()); }, {}, "verified", ""},
      {"valid signature over files that disagree", [](const auto& t) {
         t.write(tampered());
         t.sign("author_key");
       },
       signed_by, "failed", "valid"},
      {"valid signature over a set whose log cannot be read",
       [](const auto& t) {
         t.write(talvane::testing::sample_set());
         t.sign("author_key");
         // The signature covers only m.json, so it stays valid while the missing log makes the
         // verdict unreadable.
         std::filesystem::remove(t.directory_.path() / "l.jsonl");
       },
       signed_by, "unreadable", "valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    const RunResult text = inspect(c.options);
    std::vector<std::string> json_options = c.options;
    json_options.emplace_back("--json");
    const RunResult json = inspect(json_options);
    std::vector<std::string> page_options = c.options;
    page_options.insert(page_options.end(), {"--html", "page.html"});
    // Without this a run that wrote no page would be judged by the page of the case before it.
    std::filesystem::remove(directory_.path() / "page.html");
    const RunResult paged = inspect(page_options);
    const std::string page = read("page.html");

    const auto document = read_json_line(json.out);
    ASSERT_TRUE(document) << json.out << json.err;
    const talvane::JsonValue& root = document->root();
    const std::string verdict = c.verdict;
    std::string word = verdict;
    // "failed" becomes "FAILED", the form the text and the page use. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    for (char& letter : word) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));

    EXPECT_EQ(text_at(root, {"verdict"}), verdict);
    EXPECT_TRUE(text.out.starts_with(word + " ")) << text.out;
    // Failed and unreadable share status 1; only verified gives 0.
    EXPECT_EQ(text.status, verdict == "verified" ? 0 : 1);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(paged.status, text.status) << paged.err;
    // Asking for a page must not change a byte of the text on standard output.
    EXPECT_EQ(paged.out, text.out);
    EXPECT_NE(page.find("id=\"verdict\">" + word + "</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>" + word + ": "), std::string::npos);
    // The search above shows that the right verdict is there; this one shows that no verdict
    // element starts with another. The words may still occur elsewhere in the page.
    for (const char* other : {"VERIFIED", "FAILED", "UNREADABLE"}) {
      if (other != word) {
        EXPECT_EQ(page.find(std::string("id=\"verdict\">") + other), std::string::npos) << other;
      }
    }
    // When no signature is checked, both outputs must leave the signature out altogether, not show
    // an empty one.
    if (*c.signature == '\0') {
      EXPECT_EQ(at(root, {"signature"}), nullptr);
      EXPECT_EQ(page.find("id=\"signature\""), std::string::npos);
    } else {
      EXPECT_EQ(text_at(root, {"signature", "status"}), c.signature);
      EXPECT_NE(text.out.find(std::string("  signature: ") + c.signature + ": "), std::string::npos) << text.out;
      EXPECT_NE(page.find(std::string("id=\"signature\">") + c.signature + "</strong>"), std::string::npos) << page;
    }
    for (const std::string& check : kChecks) {
      // A check without a result in the JSON line must have no row in the page either.
      const talvane::JsonValue* passed = at(root, {"checks", check, "passed"});
      if (passed == nullptr) {
        EXPECT_EQ(page.find("id=\"check-" + check + "\""), std::string::npos) << check;
        continue;
      }
      // The literal runs from the row's id to the opening of its result cell, so a PASS in another
      // row cannot satisfy it. A passing no_ai must continue with result-pass">PASS directly after
      // class=".
      const std::string row = "<tr id=\"check-" + check + "\"><td><code>" + check + "</code></td><td class=\"";
      EXPECT_NE(page.find(row + (passed->as_boolean() ? "result-pass\">PASS" : "result-fail\">FAIL")), std::string::npos)
          << check;
    }
  }
}

}  // namespace
