// `talvane inspect --allowed-signers` against signatures and keys made by the
// real ssh-keygen: each way a signature is accepted or refused reaches the
// JSON object, the text and the exit status, one set at a time and in a batch
// whose lines name their identity; a trust list that cannot be used stops
// the run with a usage error that names it; and a signature file that is no
// regular file, or too large, is refused before it is read.

#include <gtest/gtest.h>

#include <sys/stat.h>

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
using talvane::testing::run_ssh_keygen;
using talvane::testing::run_talvane;
using talvane::testing::text_at;

// The principal that trust() lists, that --identity asks for and that the JSON's principals must
// show.
constexpr const char* kAuthor = "author@example.org";

// Long enough for any of these runs on a loaded machine; a read that blocks
// on a FIFO ends here instead of stalling the suite.
constexpr unsigned kHangSeconds = 60;

// The fixture's helpers are public: the tables' cases call them.
class InspectSignature : public testing::Test {
 public:
  // Makes two keys without a passphrase and leaves a signed-by-nobody set behind. A failed ASSERT
  // here keeps the test's body from running.
  void SetUp() override {
    TALVANE_REQUIRE_SSH_KEYGEN();
    for (const char* key : {"author_key", "other_key"}) {
      ASSERT_EQ(keygen({"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", key}).status, 0);
    }
    reset();
  }
  // The sample set unsigned, the author's key trusted.
  void reset() const {
    // The table test calls this before each case because a case may change or delete the manifest,
    // or replace the trust list. The whole set is written anew, so nothing of that carries over.
    talvane::testing::write_set(directory_, talvane::testing::sample_set());
    // Cases that do not sign rely on this: an old signature would hide the "missing" status.
    std::filesystem::remove(directory_.path() / "m.json.sig");
    trust("author_key");
  }

  RunResult keygen(const std::vector<std::string>& arguments) const {
    return run_ssh_keygen(directory_.path(), arguments);
  }
  // Signs the manifest at `manifest` (writing `manifest`.sig) with `key` in `name_space`.
  void sign(const std::string& manifest = "m.json", const std::string& key = "author_key",
            const std::string& name_space = "talvane-evidence") const {
    // ssh-keygen puts the signature beside the manifest, so s0/m.json gives s0/m.json.sig, the
    // place where inspect looks when --signature is not given.
    const RunResult signed_run = keygen({"-Y", "sign", "-f", key, "-n", name_space, manifest});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
  }
  // An allowed-signers file of one line listing `key`'s public half for the author.
  void trust(const std::string& key, const std::string& options = {}) const {
    const std::string public_key = read(key + ".pub");
    directory_.write("allowed_signers",
                     std::string(kAuthor) + " " + (options.empty() ? "" : options + " ") + public_key);
  }
  std::string read(const std::string& name) const { return talvane::testing::read_file(directory_.path() / name); }
  // `input` becomes the child's standard input, which the tests with --batch - use for their
  // lines. File names in the arguments are resolved in the fixture's directory.
  RunResult inspect(std::vector<std::string> arguments, std::string_view input = {}) const {
    arguments.insert(arguments.begin(), "inspect");
    talvane::testing::ChildOptions options = talvane::testing::in_directory(directory_.path());
    // Tests that offer a FIFO or an endless device depend on this limit to end a run that blocks;
    // they then see a signal other than 0.
    options.time_limit_seconds = kHangSeconds;
    return run_talvane(arguments, options, input);
  }

  FixtureDirectory directory_;
};

// Arguments for one set with JSON output and the fixture's trust list; a case's own options come
// last.
std::vector<std::string> one_set(std::vector<std::string> extra) {
  std::vector<std::string> arguments = talvane::testing::set_arguments();
  arguments.insert(arguments.end(), {"--json", "--allowed-signers", "allowed_signers"});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

// Each case starts from reset(), prepares one deviation and runs inspect once. The table's status,
// verdict and message are then looked up in the JSON object, and the key is compared with what
// ssh-keygen says of it.
TEST_F(InspectSignature, EachStatusReachesTheJsonObjectAndTheExitStatus) {
  struct Case {
    const char* name;
    std::function<void(const InspectSignature&)> prepare;
    std::vector<std::string> extra;
    const char* status;
    const char* verdict;
    // False for a signature that is missing or cannot be parsed, and for a manifest that cannot be
    // read; the JSON must then have no "key" at all.
    bool key_shown;
    const char* message;  // part of "message"; empty for valid, whose principals are checked instead
  };
  const std::vector<Case> cases = {
      {"valid", [](const auto& t) { t.sign(); }, {}, "valid", "verified", true, ""},
      {"valid for the identity", [](const auto& t) { t.sign(); }, {"--identity", kAuthor}, "valid", "verified", true, ""},
      {"valid in another namespace", [](const auto& t) { t.sign("m.json", "author_key", "studio"); },
       {"--namespace", "studio"}, "valid", "verified", true, ""},
      {"signature named by path",
       [](const auto& t) {
         t.sign();
         // With the usual place empty, a valid result can only come from the path given by
         // --signature.
         std::filesystem::rename(t.directory_.path() / "m.json.sig", t.directory_.path() / "elsewhere.sig");
       },
       {"--signature", "elsewhere.sig"}, "valid", "verified", true, ""},
      {"key valid at the time asked",
       [](const auto& t) {
         t.sign();
         // Replaces the trust line by one that ends with 2019. The time asked, 20191231Z, is the
         // start of 31 December in UTC, which comes before local midnight of 1 January 2020 even
         // fourteen hours ahead of UTC, so the case does not depend on the machine's time zone.
         t.trust("author_key", "valid-before=\"20200101\"");
       },
       {"--verify-time", "20191231Z"}, "valid", "verified", true, ""},
      {"key expired now",
       [](const auto& t) {
         t.sign();
         // The same trust line without --verify-time is judged at the present time, which is past
         // 2020, so a sound signature becomes untrusted.
         t.trust("author_key", "valid-before=\"20200101\"");
       },
       {}, "untrusted", "failed", true, "expire"},
      {"manifest changed after signing",
       [](const auto& t) {
         t.sign();
         // The signature covers bytes, not JSON values, so one trailing space is enough to break
         // it although the manifest still says the same.
         t.directory_.write("m.json", t.read("m.json") + " ");
       },
       {}, "invalid", "failed", true, "does not verify"},
      {"wrong namespace", [](const auto& t) { t.sign("m.json", "author_key", "studio"); }, {}, "invalid", "failed",
       true, "namespace"},
      {"unlisted key", [](const auto& t) { t.sign("m.json", "other_key"); }, {}, "untrusted", "failed", true,
       "no line of the allowed signers lists the key"},
      {"wrong identity", [](const auto& t) { t.sign(); }, {"--identity", "someone@example.org"}, "untrusted",
       "failed", true, "someone@example.org"},
      {"no signature file", [](const auto&) {}, {}, "missing", "failed", false, ""},
      {"not a signature", [](const auto& t) { t.directory_.write("m.json.sig", "hello\n"); }, {}, "unreadable",
       "failed", false, ""},
      {"evidence unreadable",
       [](const auto& t) {
         t.sign();
         // The signature file stays behind, yet its status is unreadable: without the manifest
         // there is nothing to check it against.
         std::filesystem::remove(t.directory_.path() / "m.json");
       },
       {}, "unreadable", "unreadable", false, "manifest could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before prepare, which builds on a fresh unsigned set with the author's key
    // trusted.
    reset();
    c.prepare(*this);
    const RunResult run = inspect(one_set(c.extra));
    const auto document = read_json_line(run.out);
    ASSERT_TRUE(document) << run.out << run.err;
    const auto& root = document->root();
    EXPECT_EQ(run.status, std::string(c.verdict) == "verified" ? 0 : 1) << run.err;
    EXPECT_EQ(text_at(root, {"verdict"}), c.verdict);
    EXPECT_EQ(text_at(root, {"signature", "status"}), c.status);
    // The field names the namespace that was asked for, not the one signed in. In "wrong
    // namespace" the signature was made for studio and the JSON still says talvane-evidence.
    const std::string name_space =
        c.extra.size() == 2 && c.extra[0] == "--namespace" ? c.extra[1] : std::string("talvane-evidence");
    EXPECT_EQ(text_at(root, {"signature", "namespace"}), name_space);
    if (c.key_shown) {
      EXPECT_EQ(text_at(root, {"signature", "key", "type"}), "ssh-ed25519");
      // The expected fingerprint comes from ssh-keygen and not from Talvane's own code. Only
      // "unlisted key" signs with other_key.
      const RunResult listed = keygen({"-l", "-f", std::string(c.name) == "unlisted key" ? "other_key.pub" : "author_key.pub"});
      // ssh-keygen -l: "256 SHA256:... comment (ED25519)"
      EXPECT_EQ(text_at(root, {"signature", "key", "fingerprint"}), listed.out.substr(4, listed.out.find(' ', 4) - 4));
    } else {
      EXPECT_EQ(at(root, {"signature", "key"}), nullptr);
    }
    // Principals and message exclude each other: a valid signature has the first and no message,
    // any other status has a message and no principals.
    if (std::string(c.status) == "valid") {
      const talvane::JsonValue* principals = at(root, {"signature", "principals"});
      ASSERT_NE(principals, nullptr);
      ASSERT_EQ(principals->elements().size(), 1U);
      EXPECT_EQ(principals->elements()[0].as_string(), kAuthor);
      EXPECT_EQ(at(root, {"signature", "message"}), nullptr);
    } else {
      EXPECT_EQ(at(root, {"signature", "principals"}), nullptr);
      // An empty c.message is found at position 0 of any string, so the cases that leave it empty
      // do not test the wording.
      EXPECT_NE(text_at(root, {"signature", "message"}).find(c.message), std::string::npos)
          << text_at(root, {"signature", "message"});
    }
  }
}

// One signature is inspected twice, first with its key trusted and then with another key trusted,
// so the change in the text comes from the trust list alone.
TEST_F(InspectSignature, TextSaysWhoSignedAndWhatTheChecksShow) {
  sign();
  std::vector<std::string> arguments = talvane::testing::set_arguments();
  arguments.insert(arguments.end(), {"--allowed-signers", "allowed_signers"});
  const RunResult valid = inspect(arguments);
  EXPECT_EQ(valid.status, 0) << valid.err;
  const RunResult listed = keygen({"-l", "-f", "author_key.pub"});
  // The fingerprint starts at index 4, after "256 ", and ends at the next space. For "256
  // SHA256:abc name" that space is at 14, so 14 - 4 = 10 characters are taken.
  const std::string fingerprint = listed.out.substr(4, listed.out.find(' ', 4) - 4);
  EXPECT_NE(valid.out.find("signature: valid: signed by"), std::string::npos) << valid.out;
  EXPECT_NE(valid.out.find("ssh-ed25519 key " + fingerprint), std::string::npos) << valid.out;
  EXPECT_NE(valid.out.find(kAuthor), std::string::npos) << valid.out;
  EXPECT_NE(valid.out.find("the checks show that the three files agree; the signature says who vouches for them"),
            std::string::npos)
      << valid.out;

  // Overwrites the list, so the key that signed is no longer in it; the signature file is
  // untouched.
  trust("other_key");
  const RunResult untrusted = inspect(arguments);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.out.starts_with("FAILED")) << untrusted.out;
  EXPECT_NE(untrusted.out.find("signature: untrusted: no line of the allowed signers lists the key (ssh-ed25519 key " +
                               fingerprint + ")"),
            std::string::npos)
      << untrusted.out;
  // The first and the last occurrence are the same, so the fingerprint appears once; the check
  // before this one has shown that it is there.
  EXPECT_EQ(untrusted.out.find(fingerprint), untrusted.out.rfind(fingerprint)) << "the fingerprint is named twice";
}

TEST_F(InspectSignature, SignatureFilesAreRegularFilesOfAtMostOneMebibyte) {
  // The signature's path may be one the reviewer never named (the manifest's
  // path and .sig): whatever sits there is refused at once unless it is a
  // regular file of a signature's size, one set or a batch, named or not.
  sign();
  const std::string signature = read("m.json.sig");
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  ASSERT_EQ(mkfifo((directory_.path() / "fifo.sig").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end, so a reader that did not look at the file's type first
  // would go on up to its size limit.
  std::filesystem::create_symlink("/dev/zero", directory_.path() / "zero.sig");
  // Text after the footer is not read, and makes a file as large as wanted.
  directory_.write("huge.sig", signature + std::string((std::size_t{1} << 20) + 1 - signature.size(), '#'));
  // More than 4096 bytes whatever the signature's length, yet below 8192 for a signature this
  // short. The same file can therefore be refused under one limit and accepted under the other.
  directory_.write("large.sig", signature + std::string(4096, '#'));
  // Puts a link where inspect looks by itself. The old entry must go first, as create_symlink
  // fails on an existing name; remove deletes the link and not its target. The bare name is
  // resolved from the link's own folder, which is the fixture's directory.
  const auto place = [this](const std::string& name) {
    std::filesystem::remove(directory_.path() / "m.json.sig");
    std::filesystem::create_symlink(name, directory_.path() / "m.json.sig");
  };
  struct Case {
    const char* name;
    // Takes no fixture, unlike the table above: these lambdas capture the local `place` instead.
    std::function<void()> prepare;
    std::vector<std::string> extra;
    const char* message;  // part of the signature's message
  };
  const std::vector<Case> cases = {
      {"a FIFO where the signature is looked for", [&] { place("fifo.sig"); }, {}, "m.json.sig is not a regular file"},
      {"a link to /dev/zero there", [&] { place("zero.sig"); }, {}, "m.json.sig is not a regular file"},
      {"a FIFO named by --signature", [] {}, {"--signature", "fifo.sig"}, "fifo.sig is not a regular file"},
      {"a file over 1 MiB", [&] { place("huge.sig"); }, {}, "larger than the limit of 1048576 bytes"},
      {"a file over --max-file-bytes", [&] { place("large.sig"); }, {"--max-file-bytes", "4096"},
       "larger than the limit of 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const RunResult run = inspect(one_set(c.extra));
    EXPECT_EQ(run.signal, 0) << "the run was stopped: it hung";
    // A refused signature file fails the set with status 1; it is not a usage error, which would
    // be 2.
    EXPECT_EQ(run.status, 1) << run.err;
    const auto document = read_json_line(run.out);
    ASSERT_TRUE(document) << run.out << run.err;
    EXPECT_EQ(text_at(document->root(), {"verdict"}), "failed");
    EXPECT_EQ(text_at(document->root(), {"signature", "status"}), "unreadable");
    EXPECT_NE(text_at(document->root(), {"signature", "message"}).find(c.message), std::string::npos)
        << text_at(document->root(), {"signature", "message"});
  }
  // The same signature as a regular file within both limits is read.
  place("large.sig");
  // The signature is still reached through a link here, so links as such are accepted; what counts
  // is the file they lead to.
  const RunResult within = inspect(one_set({"--max-file-bytes", "8192"}));
  EXPECT_EQ(within.status, 0) << within.out << within.err;
}

// Three of the four sets get a signature file that must be refused: s1 a FIFO, s2 a link to
// /dev/zero, s3 a file over the limit. A worker stuck on one of them would keep the later lines
// from being reported.
TEST_F(InspectSignature, ASignatureFileThatIsNoRegularFileHoldsNoBatchWorker) {
  for (const char* folder : {"s0", "s1", "s2", "s3"}) {
    talvane::testing::write_set(directory_, talvane::testing::sample_set(), folder);
    sign(std::string(folder) + "/m.json");
  }
  // The signature just made has to go, because neither mkfifo nor create_symlink replaces an
  // existing file.
  std::filesystem::remove(directory_.path() / "s1/m.json.sig");
  ASSERT_EQ(mkfifo((directory_.path() / "s1/m.json.sig").c_str(), 0600), 0);
  std::filesystem::remove(directory_.path() / "s2/m.json.sig");
  std::filesystem::create_symlink("/dev/zero", directory_.path() / "s2/m.json.sig");
  // The file starts with a sound signature, so only its size can be the reason for refusing it.
  directory_.write("s3/m.json.sig", read("s3/m.json.sig") + std::string(4096, '#'));
  std::string batch;
  // s0 comes again at the end to show that a good set is still verified after three refused ones.
  for (const char* folder : {"s0", "s1", "s2", "s3", "s0"}) {
    const std::string f(folder);
    // Manifest, log and asset, separated by tabs. No signature is named, so each one is looked for
    // beside its manifest.
    batch += f + "/m.json\t" + f + "/l.jsonl\t" + f + "/a.bin\n";
  }
  struct Expected {
    const char* verdict;
    const char* signature;
    const char* message;  // part of the signature's message
  };
  // In the order of the batch lines; the loop below compares by index.
  const std::vector<Expected> expected = {
      {"verified", "valid", ""},
      {"failed", "unreadable", "s1/m.json.sig is not a regular file"},
      {"failed", "unreadable", "s2/m.json.sig is not a regular file"},
      {"failed", "unreadable", "larger than the limit of 4096 bytes"},
      {"verified", "valid", ""},
  };
  // With one job, a single blocked read would stop the batch; with two, the FIFO and the device
  // could hold both workers at once.
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const RunResult run = inspect({"--batch", "-", "--json", "--jobs", jobs, "--max-file-bytes", "4096",
                                   "--allowed-signers", "allowed_signers"},
                                  batch);
    EXPECT_EQ(run.signal, 0) << "the run was stopped: it hung";
    // One set that is not verified is enough for status 1, although two of the five are.
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = talvane::testing::lines_of(run.out);
    // One JSON line per batch line, in the order of the input even when two workers share the
    // sets.
    ASSERT_EQ(lines.size(), expected.size()) << run.out << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      const auto document = read_json_line(lines[i] + '\n');
      ASSERT_TRUE(document);
      EXPECT_EQ(text_at(document->root(), {"verdict"}), expected[i].verdict);
      EXPECT_EQ(text_at(document->root(), {"signature", "status"}), expected[i].signature);
      EXPECT_NE(text_at(document->root(), {"signature", "message"}).find(expected[i].message), std::string::npos)
          << text_at(document->root(), {"signature", "message"});
    }
  }
}

// All three sets are signed by the author's key, so the verdicts differ only through the fourth
// field of the batch lines.
TEST_F(InspectSignature, BatchLinesNameTheirIdentity) {
  for (const char* folder : {"s0", "s1", "s2"}) {
    talvane::testing::write_set(directory_, talvane::testing::sample_set(), folder);
    sign(std::string(folder) + "/m.json");
  }
  // Line by line: the right identity, a wrong one, none at all, a fifth field too many, and a last
  // tab that opens a fourth field and leaves it empty. Leaving the field out is allowed and
  // accepts any principal listed for the key; an empty field is an error.
  const std::string batch = std::string("s0/m.json\ts0/l.jsonl\ts0/a.bin\t") + kAuthor + "\n" +
                            "s1/m.json\ts1/l.jsonl\ts1/a.bin\tsomeone@example.org\n" +
                            "s2/m.json\ts2/l.jsonl\ts2/a.bin\n" +
                            "s0/m.json\ts0/l.jsonl\ts0/a.bin\t" + kAuthor + "\textra\n" +
                            "s0/m.json\ts0/l.jsonl\ts0/a.bin\t\n";
  const RunResult run =
      inspect({"--batch", "-", "--json", "--jobs", "2", "--allowed-signers", "allowed_signers"}, batch);
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = talvane::testing::lines_of(run.out);
  // Lines that cannot be used still get their own JSON line in their place, and the batch goes on
  // past them.
  ASSERT_EQ(lines.size(), 5U) << run.out;
  struct Expected {
    const char* verdict;
    const char* signature;  // "" when the line names no set
  };
  const std::vector<Expected> expected = {
      {"verified", "valid"}, {"failed", "untrusted"}, {"verified", "valid"}, {"unreadable", ""}, {"unreadable", ""}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const auto document = read_json_line(lines[i] + '\n');
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), expected[i].verdict);
    // A line refused for its form names no set, so there is no signature to report and the JSON
    // must not have the member.
    if (*expected[i].signature == '\0') {
      EXPECT_EQ(at(document->root(), {"signature"}), nullptr);
    } else {
      EXPECT_EQ(text_at(document->root(), {"signature", "status"}), expected[i].signature);
    }
  }
  EXPECT_NE(text_at(read_json_line(lines[3] + '\n')->root(), {"error", "message"}).find("found 5 fields"),
            std::string::npos);
  EXPECT_NE(text_at(read_json_line(lines[4] + '\n')->root(), {"error", "message"}).find("the identity is empty"),
            std::string::npos);
}

// Each case must end with status 2, nothing on standard output and an error that names the option
// or file at fault.
TEST_F(InspectSignature, UnusableOptionsAndTrustListsAreUsageErrors) {
  sign();
  directory_.write("malformed_signers", read("allowed_signers") + "author@example.org not-a-key-line\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* said;  // part of standard error
  };
  std::vector<std::string> set = talvane::testing::set_arguments();
  // Copies the set's arguments on each call, so the options of one case do not pile up in the
  // next.
  const auto with = [&set](std::vector<std::string> extra) {
    std::vector<std::string> arguments = set;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  // The "alone" cases show that the other signature options need --allowed-signers, and the batch
  // cases that --identity and --signature go with a single set. Among the times, 19700101Z is
  // second 0 itself and is already refused: the time must lie after it.
  const std::vector<Case> cases = {
      {"malformed line", with({"--allowed-signers", "malformed_signers"}), "malformed_signers: line 2:"},
      {"malformed line in a batch", {"--batch", "-", "--allowed-signers", "malformed_signers"},
       "malformed_signers: line 2:"},
      {"no such file", with({"--allowed-signers", "absent"}), "absent"},
      {"namespace alone", with({"--namespace", "studio"}), "--allowed-signers"},
      {"identity alone", with({"--identity", kAuthor}), "--allowed-signers"},
      {"verify time alone", with({"--verify-time", "20200101"}), "--allowed-signers"},
      {"signature alone", with({"--signature", "m.json.sig"}), "--allowed-signers"},
      {"identity with a batch", {"--batch", "-", "--allowed-signers", "allowed_signers", "--identity", kAuthor},
       "--identity"},
      {"signature with a batch", {"--batch", "-", "--allowed-signers", "allowed_signers", "--signature", "x.sig"},
       "--signature"},
      {"not a time", with({"--allowed-signers", "allowed_signers", "--verify-time", "2020-01-01"}), "--verify-time"},
      {"the first second of 1970", with({"--allowed-signers", "allowed_signers", "--verify-time", "19700101Z"}),
       "--verify-time"},
      {"a time before 1970", with({"--allowed-signers", "allowed_signers", "--verify-time", "19691231"}),
       "after 1970-01-01 00:00:00 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every run gets a well-formed batch line on standard input, so the batch cases cannot fail
    // for lack of one; runs without --batch - have no use for it.
    const RunResult run = inspect(c.arguments, "m.json\tl.jsonl\ta.bin\n");
    EXPECT_EQ(run.status, 2) << run.err;
    // Empty output shows that the run stopped before it reported on any set, also in a batch.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

}  // namespace
