// The allowed-signers reader's faults, each named by its line; the pattern
// lists of principals and namespaces; the time forms, held to the ones
// `ssh-keygen -O verify-time=` accepts.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_directory.hpp"
#include "text/base64.hpp"
#include "tools/signed_example.hpp"
#include "talvane/signature.hpp"
#include "trust/pattern_list.hpp"
#include "trust/ssh_keygen.hpp"

namespace {

using talvane::AllowedSigners;
using talvane::SignatureStatus;

// A well-formed ssh-ed25519 key line.
constexpr std::string_view kKey = talvane::tools::kSignerKey;

TEST(AllowedSignersReader, WellFormedLinesAreRead) {
  const std::string key(kKey);
  // The comment, the empty line and the line of blanks must be skipped, while quoted principals,
  // option names in mixed case, a trailing comment and a last line without a line feed must not
  // cost an entry. Six lines hold a key, and five of them are counted.
  const std::string text = "# authors\n\n  \t\na@x " + key + "\n\"a b@x,c\" " + key + " comment with blanks\n" +
                           "a@x namespaces=\"x y,z\",Valid-After=\"20200101\",valid-before=\"20300101Z\" " + key +
                           "\nca@x cert-authority " + key + "\n" +
                           "sk@x sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29tAAAAIDiZSaspVMrOI6WenOqec9YBHDuwUDMOzcFA7l0u1iAqAAAABHNzaDo=\n" +
                           "last@x " + key;  // no line feed at the end
  talvane::Result<AllowedSigners, talvane::AllowedSignersError> read = AllowedSigners::parse(text);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(read->size(), 5u);  // the cert-authority line cannot vouch for a key
}

TEST(AllowedSignersReader, FirstMalformedLineIsNamed) {
  const std::string key(kKey);
  struct Case {
    const char* what;
    std::string text;
    std::size_t line;
    const char* message;
  };
  const Case cases[] = {
      {"an unknown option", "# c\na@x bogus " + key + "\n", 2, "unknown option \"bogus\""},
      {"an option value without quotes", "a@x valid-after=20200101 " + key, 1,
       "the value of option \"valid-after\" is not in double quotes"},
      {"a time that is not one", "\na@x valid-before=\"2020\" " + key, 2,
       "the option \"valid-before\" is not a time (YYYYMMDD[HHMM[SS]][Z])"},
      {"an option given twice", "a@x namespaces=\"a\",namespaces=\"b\" " + key, 1,
       "the option \"namespaces\" is given twice"},
      {"a quote left open", "\"a@x " + key, 1, "a double quote is not closed"},
      {"principals alone", "a@x\n", 1, "no key"},
      {"a type with no key", "a@x ssh-ed25519\n", 1, "no key after its type"},
      {"a key that is not base64", "a@x ssh-ed25519 AAAA*AAA\n", 1, "the key is not base64"},
      {"a key of another type than named", "a@x ssh-rsa " + key.substr(12), 1,
       "the key is not of the type its line names"},
      {"a NUL ends the line before its key", "a@x" + std::string(1, '\0') + " " + key, 1, "no key"},
      {"an escaped quote does not close a value", "a@x namespaces=\"x\\\" " + key, 1, "a double quote is not closed"},
      {"a window that opens at the start of 1970", "a@x valid-after=\"19700101Z\" " + key, 1,
       "the option \"valid-after\" is not a time (YYYYMMDD[HHMM[SS]][Z])"},
      {"a key cut short", "a@x ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDiZ", 1,
       "the key is not valid: a malformed ssh-ed25519 key"},
      {"a field that is no key type", "a@x cert-authority ssh-foo AAAA", 1, "\"ssh-foo\" is not a key type"},
      {"good lines before a bad one", "a@x " + key + "\nb@x " + key + "\n\nc@x foo=\"1\" " + key, 4,
       "unknown option \"foo\""},
      {"a control character in the field", "a@x \x1b[2J " + key, 1, "unknown option \"\\u{1b}[2J\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    talvane::Result<AllowedSigners, talvane::AllowedSignersError> read = AllowedSigners::parse(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().line, c.line);
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().description(), "line " + std::to_string(c.line) + ": " + c.message);
  }
}

TEST(AllowedSignersReader, FileThatCannotBeReadIsNotALine) {
  talvane::testing::FixtureDirectory directory;
  talvane::Result<AllowedSigners, talvane::AllowedSignersError> read =
      AllowedSigners::load(directory.path_of("missing"));
  ASSERT_FALSE(read);
  // No line has the number 0, so it tells a file that could not be read from a file with a bad
  // line.
  EXPECT_EQ(read.error().line, 0u);
  EXPECT_NE(read.error().description().find("cannot be read"), std::string::npos) << read.error().description();
}

using talvane::tools::kSignedManifest;
// An ssh-ed25519 signature by kKey over kSignedManifest.
constexpr std::string_view kSignature = talvane::tools::kManifestSignature;

// c@x stands on both lines of the signing key, b@x on the middle one and a@x on the last. The
// look-up therefore has to try the key's lines in file order, go on past one whose principals do
// not match, and stop at the first that vouches: c@x gives {c@x, b@x}, a@x gives {a@x, c@x}. For
// d@x both lines fail and the principals stay empty.
TEST(AllowedSignersLookUp, TheLinesOfAKeyAreFoundAmongManyInFileOrder) {
  // 20,000 ed25519 keys of no one (the type's wire prefix and 32 bytes that
  // differ), with the signing key on a line in the middle and on the last.
  std::string text;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    if (i == 10000) text += "c@x,b@x " + std::string(kKey) + "\n";
    // The length is given because the literal begins with NUL bytes: 4 bytes of length, 11 of type
    // name and 4 of key length make 19.
    std::string wire("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    // The unsigned product wraps at 32 bits, and the odd factor makes it different for each i. Its
    // four bytes are repeated through the key, each with its position mixed in by exclusive or: i
    // = 1 gives 0x9E3779B1, so the key starts with 0xB1 and then 0x79 ^ 1 = 0x78.
    for (int byte = 0; byte < 32; ++byte) wire.push_back(static_cast<char>((i * 2654435761U) >> (byte % 4 * 8)) ^ byte);
    text += "n" + std::to_string(i) + "@x ssh-ed25519 " + talvane::detail::encode_base64_unpadded(wire) + "\n";
  }
  text += "a@x,c@x " + std::string(kKey) + "\n";
  const talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers = AllowedSigners::parse(text);
  ASSERT_TRUE(signers) << signers.error().description();
  EXPECT_EQ(signers->size(), 20002u);

  struct Case {
    const char* identity;
    SignatureStatus status;
    std::vector<std::string> principals;  // of the line that vouched: the first in file order
  };
  const Case cases[] = {
      {"c@x", SignatureStatus::Valid, {"c@x", "b@x"}},
      {"b@x", SignatureStatus::Valid, {"c@x", "b@x"}},
      {"a@x", SignatureStatus::Valid, {"a@x", "c@x"}},
      {"d@x", SignatureStatus::Untrusted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    talvane::SignatureOptions options;
    options.identity = c.identity;
    const talvane::SignatureCheck check = talvane::check_signature(kSignedManifest, kSignature, *signers, options);
    EXPECT_EQ(check.status, c.status) << check.reason;
    EXPECT_EQ(check.principals, c.principals);
  }
}

// Four threads share one AllowedSigners without a lock and make 50 checks each. The second line is
// limited to another namespace, so b@x must come out untrusted while a@x is valid; a result that
// leaked from one thread's check into another's could show as a wrong status.
TEST(AllowedSignersSharing, ThreadsCheckAgainstOneLoadedFile) {
  talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers =
      AllowedSigners::parse("a@x " + std::string(kKey) + "\nb@x namespaces=\"other\" " + std::string(kKey) + "\n");
  ASSERT_TRUE(signers);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      talvane::SignatureOptions options;
      options.identity = t % 2 == 0 ? "a@x" : "b@x";
      const SignatureStatus expected = t % 2 == 0 ? SignatureStatus::Valid : SignatureStatus::Untrusted;
      for (int i = 0; i < 50; ++i) {
        if (talvane::check_signature(kSignedManifest, kSignature, *signers, options).status != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SignatureFile, AbsentOrNotAFile) {
  talvane::testing::FixtureDirectory directory;
  directory.make_directory("provenance.json.sig");
  talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers = AllowedSigners::parse("");
  ASSERT_TRUE(signers);
  EXPECT_EQ(talvane::signature_path_for(directory.path_of("provenance.json")),
            directory.path_of("provenance.json.sig"));
  // absent.json.sig does not exist, which is Missing; provenance.json.sig exists but is a
  // directory, which is Unreadable with a reason.
  const talvane::SignatureCheck missing =
      talvane::check_signature_file("{}", directory.path_of("absent.json.sig"), *signers, {});
  EXPECT_EQ(missing.status, SignatureStatus::Missing);
  const talvane::SignatureCheck directory_read =
      talvane::check_signature_file("{}", directory.path_of("provenance.json.sig"), *signers, {});
  EXPECT_EQ(directory_read.status, SignatureStatus::Unreadable);
  EXPECT_NE(directory_read.reason.find("cannot be read"), std::string::npos) << directory_read.reason;
  EXPECT_TRUE(directory_read.key_type.empty() && directory_read.fingerprint.empty());
}

// expect_agreement compares statuses by these names, so two statuses with one name would let a
// wrong verdict pass there.
TEST(SignatureStatusNames, OneStableNameEach) {
  EXPECT_EQ(talvane::status_name(SignatureStatus::Valid), "valid");
  EXPECT_EQ(talvane::status_name(SignatureStatus::Invalid), "invalid");
  EXPECT_EQ(talvane::status_name(SignatureStatus::Untrusted), "untrusted");
  EXPECT_EQ(talvane::status_name(SignatureStatus::Missing), "missing");
  EXPECT_EQ(talvane::status_name(SignatureStatus::Unreadable), "unreadable");
}

TEST(PatternList, StarsQuestionMarksAndNegation) {
  struct Case {
    const char* name;
    std::string list;
    bool matches;
  };
  // One character over the limit; substr(1) of it is exactly at the limit and must still be
  // accepted.
  const std::string long_pattern(talvane::detail::kLongestPattern + 1, 'x');
  // A comma ends a pattern, and nothing after the last comma is no pattern: "," holds one empty
  // pattern and matches the empty name, while "" and "a," hold none that does. A negated pattern
  // can only exclude, so "!a@x" alone matches nobody, and it wins in either order, as in
  // "!a@*,a@x". A backslash is an ordinary character, and a name with a comma cannot equal one
  // pattern. The long row of stars would take a matcher that tries every split very long.
  const Case cases[] = {
      {"a@x", "a@x", true},          {"a@x", "b@x", false},           {"a@x", "*", true},
      {"", "*", true},               {"", "", false},                 {"a", "", false},
      {"", ",", true},               {"", "a,", false},               {"", "a,,b", true},
      {"", ",a", true},              {"a", "a,", true},
      {"a", "a," + long_pattern.substr(1), true},
      {"a", "a," + long_pattern, false},  // a pattern too long: the list matches nothing
      {"a", long_pattern + ",a", false},
      {"a", "a,!" + long_pattern, false},
      {"a", "a,!" + long_pattern.substr(1), true},
      {"abc", "a*c", true},          {"ac", "a*c", true},             {"ab", "a*c", false},
      {"abcbc", "a*bc", true},       {"abc", "a?c", true},            {"ac", "a?c", false},
      {"a*c", "a\\*c", false},       {"a@x", "b@x,a@x", true},        {"a@x", "!a@x", false},
      {"b@x", "!a@x", false},        {"b@x", "*,!a@x", true},         {"a@x", "*,!a@x", false},
      {"a@x", "!a@*,a@x", false},    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", false},
      {"a,b", "a,b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvane::detail::matches_pattern_list(c.name, talvane::detail::split_pattern_list(c.list)), c.matches)
        << c.name << " against " << c.list;
  }
}

// Zero seconds is not accepted as a time, so the first second of 1970 that can be given is 1. 2030
// is not a leap year, so 29 February runs over into 1 March instead of being refused.
TEST(SignatureTime, UtcFormsGiveTheirSeconds) {
  EXPECT_EQ(talvane::parse_signature_time("19700101000001Z"), 1);
  EXPECT_EQ(talvane::parse_signature_time("19700101Z"), std::nullopt);  // no time for a signature
  EXPECT_EQ(talvane::parse_signature_time("20300101Z"), 1893456000);
  EXPECT_EQ(talvane::parse_signature_time("203001010102Z"), 1893456000 + 3600 + 120);
  EXPECT_EQ(talvane::parse_signature_time("20300101010203Z"), 1893456000 + 3600 + 120 + 3);
  EXPECT_EQ(talvane::parse_signature_time("20300229Z"), talvane::parse_signature_time("20300301Z"));
}

TEST(SignatureTime, FormsAcceptedAsSshKeygenAcceptsThem) {
  TALVANE_REQUIRE_SSH_KEYGEN();
  talvane::testing::FixtureDirectory directory;
  ASSERT_EQ(talvane::testing::run_ssh_keygen(directory.path(), {"-q", "-t", "ed25519", "-N", "", "-f", "key"}).status,
            0);
  directory.write("message", "m");
  ASSERT_EQ(talvane::testing::run_ssh_keygen(directory.path(), {"-Y", "sign", "-f", "key", "-n", "n", "message"}).status,
            0);
  directory.write("signers", "a@x " + std::string(kKey) + "\n");
  // No answer is written beside the forms: ssh-keygen's own decides, and a form without Z is
  // compared for acceptance alone, not for the moment it means.
  const char* forms[] = {"20300101",       "20300101Z",      "203001011230",   "203001011230Z", "20300101123059",
                         "20300101123059Z", "2030010112",     "2030",           "",              "Z",
                         "20300101z",      "20301301",       "20300001",       "20300100",      "20300132",
                         "20300231",       "20300101240000", "20300101126000", "20300101235960", "20300101235961",
                         "20300101235962", " 20300101",      "2030-01-01",     "+2030010",      "20300101ZZ"};
  for (const char* form : forms) {
    const auto run = talvane::testing::run_ssh_keygen(
        directory.path(), {"-Y", "find-principals", "-f", "signers", "-s", "message.sig", "-O",
                           std::string("verify-time=") + form});
    // The exit code cannot be used: signers lists kKey, not the key that signed, so
    // find-principals fails even when the time is good. The option's name in the error output
    // marks a refused time.
    const bool refused = run.err.find("verify-time") != std::string::npos;
    EXPECT_EQ(talvane::parse_signature_time(form).has_value(), !refused) << '"' << form << "\": " << run.err;
  }
}

}  // namespace
