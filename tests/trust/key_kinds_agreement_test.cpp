// Signatures by keys held in security keys and by certified keys, held to
// ssh-keygen on the same files: the security-key signatures are made here
// with libcrypto for a software key (an authenticator's flags and counter
// chosen per case), the certificates by `ssh-keygen -s` and their signatures
// by `ssh-keygen -Y sign -f KEY-cert.pub`. For each case the library's status
// stands beside `ssh-keygen -Y verify` (with an identity) or
// `-Y check-novalidate` and `-Y find-principals` (without one).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_directory.hpp"
#include "talvane/signature.hpp"
#include "trust/agreement.hpp"
#include "trust/signature_armor.hpp"
#include "trust/software_security_key.hpp"
#include "trust/ssh_keygen.hpp"

namespace {

using talvane::AllowedSigners;
using talvane::SignatureCheck;
using talvane::SignatureStatus;
using talvane::testing::first_line;
using talvane::testing::FixtureDirectory;
using talvane::testing::read_file;
using talvane::testing::run_ssh_keygen;
using talvane::testing::SecurityKeySigning;
using talvane::testing::SoftwareSecurityKey;

constexpr std::string_view kManifest = R"({"asset":{"name":"sprite.png"},"tool":{"name":"Talvane Studio"}})"
                                       "\n";

using Case = talvane::testing::AgreementCase;

// The library's status for `c`, held to ssh-keygen's answers on the same
// files; a row that names no verification time is judged on 1 January 2025,
// inside every certificate's window.
SignatureCheck expect_as_ssh_keygen(const FixtureDirectory& directory, Case c) {
  // c is a copy, so the date filled in here does not reach the caller's table. The Z makes it the
  // same moment in whatever zone a test has set.
  if (!c.verify_time) c.verify_time = "20250101Z";
  return talvane::testing::expect_agreement(directory, c, kManifest);
}

// The fingerprint in ssh-keygen's "Good ... signature ... key SHA256:..." line.
std::string fingerprint_said(const std::string& said) {
  const std::size_t at = said.find("SHA256:");
  if (at == std::string::npos) return {};
  // In "256 SHA256:abc a@x" the text starts at 4 and the next blank is at 14, so ten characters
  // are taken; with neither blank nor line feed after it, the rest of the text is.
  return said.substr(at, said.find_first_of(" \n", at) - at);
}

// ---- Keys held in security keys ----------------------------------------------

class SecurityKeys : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each has a directory_ of its own and
  // nothing here depends on the order of the tests.
  void SetUp() override { TALVANE_REQUIRE_SSH_KEYGEN(); }
  FixtureDirectory directory_;
};

TEST_F(SecurityKeys, SignaturesOfBothCurvesAsSshKeygenJudgesThem) {
  for (const auto curve : {SoftwareSecurityKey::Curve::Ed25519, SoftwareSecurityKey::Curve::P256}) {
    const SoftwareSecurityKey key = SoftwareSecurityKey::generate(curve);
    // Of the same curve as key, so that in the row where it is listed the two differ in the key
    // alone and not in the type.
    const SoftwareSecurityKey stranger = SoftwareSecurityKey::generate(curve);
    SCOPED_TRACE(key.type());
    const std::string listed = talvane::testing::signer_line("a@x", key.public_line());
    const auto signed_with = [&key](SecurityKeySigning signing) { return key.sign(kManifest, signing); };
    const std::string touched = signed_with({});
    // Rows that choose flags or counter before signing stay valid, since the signature covers
    // whatever was chosen. The stated_ rows write another value than the one signed, which breaks
    // the signature and gives Invalid. Where the signature holds and the trust list alone does not
    // fit, the answer is Untrusted: another identity, another key, or the plain key found inside
    // the security key.
    std::vector<Case> cases = {
        {"the user was present", touched, listed, "a@x", SignatureStatus::Valid},
        {"the user was present, any principal", touched, listed, std::nullopt, SignatureStatus::Valid},
        {"the user was not present: ssh-keygen does not ask for presence", signed_with({.flags = 0}), listed, "a@x",
         SignatureStatus::Valid},
        {"verified by PIN, not touched", signed_with({.flags = talvane::testing::kUserVerified}), listed, "a@x",
         SignatureStatus::Valid},
        {"a counter of zero and every flag", signed_with({.flags = 0xFF, .counter = 0}), listed, std::nullopt,
         SignatureStatus::Valid},
        {"signed for another application", signed_with({.application = "ssh:other"}), listed, "a@x",
         SignatureStatus::Invalid},
        {"the flags changed after signing", signed_with({.stated_flags = 0}), listed, "a@x", SignatureStatus::Invalid},
        {"the counter changed after signing", signed_with({.stated_counter = 2}), listed, "a@x",
         SignatureStatus::Invalid},
        {"a plain algorithm name on a security-key signature",
         signed_with(
             {.algorithm = curve == SoftwareSecurityKey::Curve::Ed25519 ? "ssh-ed25519" : "ecdsa-sha2-nistp256"}),
         listed, "a@x", SignatureStatus::Invalid},
        {"signed in another namespace", signed_with({.namespace_name = "file"}), listed, "a@x",
         SignatureStatus::Invalid},
        {"listed for another identity", touched, listed, "b@x", SignatureStatus::Untrusted},
        {"another security key listed", touched, talvane::testing::signer_line("a@x", stranger.public_line()), "a@x",
         SignatureStatus::Untrusted},
        {"the plain key inside it listed", touched, talvane::testing::signer_line("a@x", key.plain_public_line()),
         "a@x", SignatureStatus::Untrusted},
    };
    // Built apart from the table because manifest comes after the members the rows give. The
    // signature is the good one from the first row, so the added blank is what makes it invalid.
    Case changed{"over a changed manifest", touched, listed, "a@x", SignatureStatus::Invalid};
    changed.manifest = std::string(kManifest) + " ";
    cases.push_back(changed);
    for (const Case& c : cases) expect_as_ssh_keygen(directory_, c);
  }
}

TEST_F(SecurityKeys, FingerprintAndKeyTypeAsSshKeygenPrintsThem) {
  for (const auto curve : {SoftwareSecurityKey::Curve::Ed25519, SoftwareSecurityKey::Curve::P256}) {
    const SoftwareSecurityKey key = SoftwareSecurityKey::generate(curve);
    SCOPED_TRACE(key.type());
    key.save(directory_.path_of("key"));
    const auto listed = run_ssh_keygen(directory_.path(), {"-l", "-E", "sha256", "-f", "key.pub"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // A row without an identity, where expect_agreement compares principals but no fingerprint;
    // that comparison is made below against ssh-keygen -l.
    const SignatureCheck check = expect_as_ssh_keygen(
        directory_, {"listed", key.sign(kManifest), talvane::testing::signer_line("a@x", key.public_line()),
                     std::nullopt, SignatureStatus::Valid});
    EXPECT_EQ(check.fingerprint, fingerprint_said(listed.out));
    EXPECT_EQ(check.key_type, key.type());
  }
}

TEST_F(SecurityKeys, NoTouchRequiredIsNoOptionOfAnAllowedSignersLine) {
  // ssh-keygen takes the line for a malformed one and never matches it; this
  // system refuses the whole file, as for any unknown option.
  const SoftwareSecurityKey key = SoftwareSecurityKey::generate(SoftwareSecurityKey::Curve::Ed25519);
  const std::string allowed = "a@x no-touch-required " + key.public_line() + "\n";
  const talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers = AllowedSigners::parse(allowed);
  ASSERT_FALSE(signers);
  EXPECT_EQ(signers.error().description(), "line 1: unknown option \"no-touch-required\"");
  // Signed without touch, which the row for an absent user shows to be valid on an ordinary line,
  // so ssh-keygen's refusal comes from the allowed-signers line and not from the signature.
  directory_.write("case.sig", key.sign(kManifest, {.flags = 0}));
  directory_.write("case_signers", allowed);
  const auto verify = run_ssh_keygen(
      directory_.path(),
      {"-Y", "verify", "-f", "case_signers", "-I", "a@x", "-n", "talvane-evidence", "-s", "case.sig"}, kManifest);
  EXPECT_NE(verify.status, 0) << verify.out;
}

// ---- An Ed25519 signature whose S is not reduced ------------------------------------

// ssh-keygen accepts an Ed25519 signature whose S has the group order L added
// (S + L, still below 2^253); libcrypto refuses it, and so does this system:
// the signature is malleable, and a verdict that rests on libcrypto's
// checks is kept rather than loosened.
TEST(UnreducedEd25519, SPlusLIsInvalidThoughSshKeygenAcceptsIt) {
  TALVANE_REQUIRE_SSH_KEYGEN();
  const FixtureDirectory directory;
  directory.write("manifest.json", kManifest);
  ASSERT_EQ(run_ssh_keygen(directory.path(), {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", "key"}).status, 0);
  ASSERT_EQ(
      run_ssh_keygen(directory.path(), {"-Y", "sign", "-f", "key", "-n", "talvane-evidence", "manifest.json"}).status,
      0);
  const std::string armored = read_file(directory.path() / "manifest.json.sig");
  std::string blob = talvane::testing::dearmor_signature(armored);
  // The blob ends with the 64 signature bytes: R, then S little-endian.
  ASSERT_GT(blob.size(), 64u);
  // L with its least significant byte first, the order S is stored in, so the loop can add both
  // from the front.
  constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    char& byte = blob[blob.size() - 32 + i];
    // The cast to unsigned char keeps bytes of 0x80 and above from counting as negative where char
    // is signed. Adding 0xed to 0x20 gives 0x10d: 0x0d is stored and 1 is carried into the next
    // byte.
    const unsigned sum = static_cast<unsigned char>(byte) + kOrder[i] + carry;
    byte = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // A carry left over would mean the sum did not fit in 32 bytes and the stored value was no
  // longer S + L.
  ASSERT_EQ(carry, 0u);
  const std::string unreduced = talvane::testing::armor_signature(blob);

  const std::string allowed = "a@x " + first_line(read_file(directory.path() / "key.pub")) + "\n";
  directory.write("unreduced.sig", unreduced);
  directory.write("allowed", allowed);
  // The two sides are meant to part here, so each is held to a fixed answer of its own instead of
  // to the other. If ssh-keygen came to refuse such a signature, this half would report it.
  const auto verify = run_ssh_keygen(
      directory.path(), {"-Y", "verify", "-f", "allowed", "-I", "a@x", "-n", "talvane-evidence", "-s", "unreduced.sig"},
      kManifest);
  EXPECT_EQ(verify.status, 0) << verify.err;
  const talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers = AllowedSigners::parse(allowed);
  ASSERT_TRUE(signers);
  talvane::SignatureOptions options;
  // The signing key is listed for a@x, so the verdict has to come from the signature and not from
  // a missing entry.
  options.identity = "a@x";
  const SignatureCheck check = talvane::check_signature(kManifest, unreduced, *signers, options);
  EXPECT_EQ(talvane::status_name(check.status), "invalid") << check.reason;
}

// ---- Certificates ---------------------------------------------------------------

// A certificate to make: a fresh user key of `key_type`, certified by `ca`
// with the other `ssh-keygen -s` arguments, and a signature by it.
struct Certified {
  // Serves as the file name of the key, as the stem of its certificate and key id, and as the name
  // under which rows find the key and its signature.
  const char* name;
  std::vector<std::string> key_type;  // for ssh-keygen -t
  const char* ca;
  std::vector<std::string> arguments;  // for ssh-keygen -s
};
// One window from 2020 to 2030 for all, so the default date of 2025 lies inside it and a row that
// expects a time fault has to name its own. The last entry's -t among the arguments is for the
// authority's signature, not for the key, whose type is in key_type.
const Certified kCertified[] = {
    {"ed25519", {"-t", "ed25519"}, "ca", {"-n", "a@x,b@y", "-V", "20200101Z:20300101Z"}},
    {"nistp256", {"-t", "ecdsa", "-b", "256"}, "ca", {"-n", "a@x,b@y", "-V", "20200101Z:20300101Z"}},
    {"rsa", {"-t", "rsa", "-b", "2048"}, "ca", {"-n", "a@x,b@y", "-V", "20200101Z:20300101Z"}},
    {"by-rsa-ca", {"-t", "ed25519"}, "rsa_ca", {"-n", "a@x,b@y", "-V", "20200101Z:20300101Z"}},
    {"host", {"-t", "ed25519"}, "ca", {"-h", "-n", "a@x", "-V", "20200101Z:20300101Z"}},
    {"no-principals", {"-t", "ed25519"}, "ca", {"-V", "20200101Z:20300101Z"}},
    {"wildcard-principal", {"-t", "ed25519"}, "ca", {"-n", "*@x", "-V", "20200101Z:20300101Z"}},
    {"sha1-by-rsa-ca", {"-t", "ed25519"}, "rsa_ca", {"-t", "ssh-rsa", "-n", "a@x", "-V", "20200101Z:20300101Z"}},
};

class Certificates : public talvane::testing::SshKeygenSuite {
 protected:
  // Runs once before the tests. Without ssh-keygen it returns with the maps empty, and SetUp then
  // stops each test before it looks anything up.
  static void SetUpTestSuite() {
    if (!start_suite(kManifest)) return;
    // The authorities come first, because ssh-keygen -s below needs their private keys in the
    // directory.
    make_key("ca", {"-t", "ed25519"});
    make_key("rsa_ca", {"-t", "rsa", "-b", "2048"});
    make_key("other_ca", {"-t", "ed25519"});
    for (const Certified& certified : kCertified) {
      make_key(certified.name, certified.key_type);
      // -I gives the certificate its key id, such as "ed25519-id"; the test of a forged
      // certificate searches for that text.
      std::vector<std::string> arguments = {"-q", "-s", certified.ca, "-I", std::string(certified.name) + "-id"};
      arguments.insert(arguments.end(), certified.arguments.begin(), certified.arguments.end());
      arguments.push_back(std::string(certified.name) + ".pub");
      const auto made = run_ssh_keygen(directory_->path(), arguments);
      ASSERT_EQ(made.status, 0) << made.err;
      const std::string certificate = std::string(certified.name) + "-cert.pub";
      // make_key stores the lines of plain keys, so the certificate's line is added here; rows can
      // then name it with -cert after the key's name.
      keys_[std::string(certified.name) + "-cert"] = first_line(read_file(directory_->path() / certificate));
      const auto signed_ = run_ssh_keygen(directory_->path(),
                                          {"-Y", "sign", "-f", certificate, "-n", "talvane-evidence", "manifest.json"});
      ASSERT_EQ(signed_.status, 0) << signed_.err;
      signatures_[certified.name] = read_file(directory_->path() / "manifest.json.sig");
      // Each pass signs the same manifest.json and its signature lands at the same path, so the
      // file is taken away before the next one.
      std::filesystem::remove(directory_->path() / "manifest.json.sig");
    }
  }
};

TEST_F(Certificates, EachKeyTypeCertifiedByAListedAuthority) {
  for (const char* name : {"ed25519", "nistp256", "rsa", "by-rsa-ca"}) {
    const std::string signature = signatures_.at(name);
    const std::string authority = std::string(name) == "by-rsa-ca" ? "<rsa_ca>" : "<ca>";
    // The first identity leads expect_agreement to -Y verify, the empty one to find-principals,
    // where the principals both sides give must be equal.
    for (const std::optional<std::string>& identity :
         {std::optional<std::string>("a@x"), std::optional<std::string>()}) {
      const SignatureCheck check = expect_as_ssh_keygen(
          *directory_, {std::string(name) + (identity ? " for a@x" : " for any principal"), signature,
                        with_keys("*@x cert-authority " + authority + "\n"), identity, SignatureStatus::Valid});
      directory_->write("case.sig", signature);
      // expect_agreement compares the fingerprint just when there is an identity; this command
      // gives one to compare in both cases.
      const auto said = run_ssh_keygen(
          directory_->path(), {"-Y", "check-novalidate", "-n", "talvane-evidence", "-s", "case.sig"}, kManifest);
      EXPECT_EQ(check.fingerprint, fingerprint_said(said.out)) << name;
    }
  }
}

TEST_F(Certificates, PrincipalsValidityAndAuthorityAsSshKeygenChecksThem) {
  const std::string signature = signatures_.at("ed25519");
  const auto at = [](Case c, std::string time) {
    c.verify_time = std::move(time);
    return c;
  };
  // The signature over the manifest holds in all rows, so a failure is Untrusted and not Invalid.
  // Two name checks must both pass: the line's patterns allow the identity, and the certificate
  // names it exactly. So c@x fails on the certificate under *, and b@y fails on the line under
  // *@x. The window includes its first second, 20200101Z, and leaves out its end, 20300101Z:
  // 20291231235959Z is still valid. A certificate's own *@x is plain text, which a@x does not
  // equal.
  const std::vector<Case> cases = {
      {"the second principal", signature, "b@y cert-authority <ca>\n", "b@y", SignatureStatus::Valid},
      {"a principal the line allows but the certificate does not name", signature, "* cert-authority <ca>\n", "c@x",
       SignatureStatus::Untrusted},
      {"a principal the certificate names but the line does not allow", signature, "*@x cert-authority <ca>\n", "b@y",
       SignatureStatus::Untrusted},
      {"every principal each pattern matches, any principal", signature, "*@x,b@y,* cert-authority <ca>\n",
       std::nullopt, SignatureStatus::Valid},
      {"patterns matching none of the certificate's principals", signature, "c@x,!a@x cert-authority <ca>\n",
       std::nullopt, SignatureStatus::Untrusted},
      at({"valid from its first second", signature, "*@x cert-authority <ca>\n", "a@x", SignatureStatus::Valid},
         "20200101Z"),
      at({"not yet valid", signature, "*@x cert-authority <ca>\n", "a@x", SignatureStatus::Untrusted},
         "20191231235959Z"),
      at({"valid until the second before its end", signature, "*@x cert-authority <ca>\n", "a@x",
          SignatureStatus::Valid},
         "20291231235959Z"),
      at({"expired at its end", signature, "*@x cert-authority <ca>\n", "a@x", SignatureStatus::Untrusted},
         "20300101Z"),
      at({"expired, any principal", signature, "*@x cert-authority <ca>\n", std::nullopt, SignatureStatus::Untrusted},
         "20310101Z"),
      {"the authority not listed", signature, "*@x cert-authority <other_ca>\n", "a@x", SignatureStatus::Untrusted},
      {"the authority listed without cert-authority", signature, "*@x <ca>\n", "a@x", SignatureStatus::Untrusted},
      {"the certified key on a plain line", signature, "a@x <ed25519>\n", "a@x", SignatureStatus::Untrusted},
      at({"the certificate itself on a plain line: its window is not asked", signature, "a@x <ed25519-cert>\n", "a@x",
          SignatureStatus::Valid},
         "20310101Z"),
      {"a second line lists the authority", signature, "*@x cert-authority <other_ca>\na@x cert-authority <ca>\n",
       "a@x", SignatureStatus::Valid},
      {"the authority's line leaves out the namespace", signature, "*@x cert-authority,namespaces=\"file\" <ca>\n",
       "a@x", SignatureStatus::Untrusted},
      at({"the authority's line has expired", signature, "*@x cert-authority,valid-before=\"20240101Z\" <ca>\n", "a@x",
          SignatureStatus::Untrusted},
         "20250101Z"),
      {"a host certificate", signatures_.at("host"), "*@x cert-authority <ca>\n", "a@x", SignatureStatus::Untrusted},
      {"a host certificate, any principal", signatures_.at("host"), "*@x cert-authority <ca>\n", std::nullopt,
       SignatureStatus::Untrusted},
      {"a certificate without principals", signatures_.at("no-principals"), "* cert-authority <ca>\n", "a@x",
       SignatureStatus::Untrusted},
      {"a certificate without principals, any principal", signatures_.at("no-principals"), "* cert-authority <ca>\n",
       std::nullopt, SignatureStatus::Untrusted},
      {"a certificate principal is compared exactly", signatures_.at("wildcard-principal"), "* cert-authority <ca>\n",
       "a@x", SignatureStatus::Untrusted},
      {"a certificate principal matched by the line's pattern", signatures_.at("wildcard-principal"),
       "* cert-authority <ca>\n", std::nullopt, SignatureStatus::Valid},
  };
  for (Case c : cases) {
    // ssh-keygen and the parser need real key lines, so the names in angle brackets are replaced
    // before the row is used; c is a copy, which leaves the table as written.
    c.allowed = with_keys(c.allowed);
    expect_as_ssh_keygen(*directory_, c);
  }
}

TEST_F(Certificates, AForgedOrRefusedAuthoritySignature) {
  // A byte of the key id changed: the authority's signature no longer holds.
  std::string forged = signatures_.at("ed25519");
  // The shorter ed25519 also occurs in the certificate's type name, ahead of the key id, so the
  // search takes the suffix too.
  const std::string key_id = "ed25519-id";
  std::string blob = talvane::testing::dearmor_signature(forged);
  const std::size_t id_at = blob.find(key_id);
  ASSERT_NE(id_at, std::string::npos);
  // A change of the same length leaves the length fields right, so the blob can still be read and
  // the status is Invalid rather than Unreadable. The signature over the manifest is not touched.
  blob[id_at] = 'E';
  forged = talvane::testing::armor_signature(blob);
  expect_as_ssh_keygen(*directory_, {"a forged certificate", forged, with_keys("*@x cert-authority <ca>\n"), "a@x",
                                     SignatureStatus::Invalid});

  // An authority's SHA-1 RSA signature: ssh-keygen accepts it; this system
  // refuses SHA-1 signatures wherever they stand.
  const std::string sha1 = signatures_.at("sha1-by-rsa-ca");
  talvane::Result<AllowedSigners, talvane::AllowedSignersError> signers =
      AllowedSigners::parse(with_keys("*@x cert-authority <rsa_ca>\n"));
  ASSERT_TRUE(signers);
  talvane::SignatureOptions options;
  options.identity = "a@x";
  // The same moment goes to both sides, here and as verify-time below, so that the window from
  // 2020 to 2030 plays no part in where they differ.
  options.verify_time = talvane::parse_signature_time("20250101Z");
  const SignatureCheck check = talvane::check_signature(kManifest, sha1, *signers, options);
  EXPECT_EQ(talvane::status_name(check.status), "unreadable") << check.reason;
  directory_->write("case.sig", sha1);
  directory_->write("case_signers", with_keys("*@x cert-authority <rsa_ca>\n"));
  const auto verify = run_ssh_keygen(directory_->path(),
                                     {"-Y", "verify", "-f", "case_signers", "-I", "a@x", "-n", "talvane-evidence", "-s",
                                      "case.sig", "-O", "verify-time=20250101Z"},
                                     kManifest);
  EXPECT_EQ(verify.status, 0) << verify.err;
}

// ---- The UTC suffix on times ------------------------------------------------------

TEST_F(Certificates, TimesEndingInUtcAreUtcInAnyZone) {
  // In this notation a minus sign means east of UTC, so the zone is 5:30 ahead and local midnight
  // on 1 January 2030 is 18:30 UTC the day before. The rows leave time_zone empty, so the TimeZone
  // inside expect_agreement changes nothing and this one stays in force.
  const talvane::testing::TimeZone india(std::string("IST-5:30"));
  for (const char* same : {"20300101UTC", "20300101utc", "20300101Utc", "203001010000UTC", "20300101000000UTC"}) {
    EXPECT_EQ(talvane::parse_signature_time(same), talvane::parse_signature_time("20300101Z")) << same;
  }
  // Shows that the zone took effect; if local time were UTC, the equalities above would hold with
  // the suffix ignored.
  EXPECT_NE(talvane::parse_signature_time("20300101"), talvane::parse_signature_time("20300101UTC"));
  // One suffix is allowed, directly behind a full date or time: two suffixes, a blank before it,
  // another zone's name and a date of seven digits are refused.
  for (const char* malformed : {"UTC", "20300101ZUTC", "20300101UTCZ", "20300101 UTC", "20300101GMT", "2030010UTC"}) {
    EXPECT_FALSE(talvane::parse_signature_time(malformed)) << malformed;
  }

  const std::string signature = signatures_.at("ed25519");  // in force from 20200101Z up to 20300101Z
  const auto at = [&signature](std::string what, std::string allowed, SignatureStatus expected, std::string time) {
    Case c{std::move(what), signature, with_keys(std::move(allowed)), "a@x", expected};
    c.verify_time = std::move(time);
    return c;
  };
  // The two kinds of window end differently. A certificate is already out at its end, 20300101UTC,
  // while a line with valid-before="20250101UTC" still vouches in that very second and stops at
  // 20250101000001Z. valid-after counts from its own second, so 20241231235959Z is one too early.
  // The row with the plain date 20300101 is valid because local midnight falls 5.5 hours before
  // the certificate's end.
  const std::vector<Case> cases = {
      at("the last second, in UTC", "*@x cert-authority <ca>\n", SignatureStatus::Valid, "20291231235959UTC"),
      at("the end, in UTC", "*@x cert-authority <ca>\n", SignatureStatus::Untrusted, "20300101UTC"),
      at("the end, in lower case", "*@x cert-authority <ca>\n", SignatureStatus::Untrusted, "20300101utc"),
      at("the end's date in local time, hours before it", "*@x cert-authority <ca>\n", SignatureStatus::Valid,
         "20300101"),
      at("valid-before in UTC, passed", "*@x cert-authority,valid-before=\"20250101UTC\" <ca>\n",
         SignatureStatus::Untrusted, "20250101000001Z"),
      at("valid-before in UTC, its second", "*@x cert-authority,valid-before=\"20250101UTC\" <ca>\n",
         SignatureStatus::Valid, "20250101Z"),
      at("valid-after in UTC, a second early", "*@x cert-authority,valid-after=\"20250101UTC\" <ca>\n",
         SignatureStatus::Untrusted, "20241231235959Z"),
      at("valid-after in UTC, its second", "*@x cert-authority,valid-after=\"20250101utc\" <ca>\n",
         SignatureStatus::Valid, "20250101Z"),
  };
  for (const Case& c : cases) expect_as_ssh_keygen(*directory_, c);
}

}  // namespace
