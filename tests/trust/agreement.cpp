/*
 * Puts one table row to the library and to ssh-keygen and compares their verdicts, and holds the
 * keys that a suite makes once for its rows. expect_agreement writes the row's texts into the
 * directory, sets the time zone until it returns, and takes the library's status first, because
 * the expectations on ssh-keygen's exit codes are stated in terms of it. The suite's state is
 * static: start_suite has to succeed before make_key, which works in its directory, and with_keys
 * replaces the names stored by then.
 */
#include "trust/agreement.hpp"

#include <cstdlib>
#include <ctime>

#include "trust/ssh_keygen.hpp"

namespace talvane::testing {

std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

TimeZone::TimeZone(std::optional<std::string> zone) : zone_(std::move(zone)) {
  if (!zone_) return;
  // Copied into a string now, because setenv may invalidate the pointer getenv gave. An unset TZ
  // leaves before_ empty, so the destructor removes the variable instead of setting it to nothing.
  if (const char* before = std::getenv("TZ")) before_ = before;
  ::setenv("TZ", zone_->c_str(), 1);
  ::tzset();
}

TimeZone::~TimeZone() {
  if (!zone_) return;
  if (before_) {
    ::setenv("TZ", before_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

std::vector<std::pair<std::string, std::string>> TimeZone::environment() const {
  if (!zone_) return {};
  return {{"TZ", *zone_}};
}

SignatureCheck expect_agreement(const FixtureDirectory& directory, const AgreementCase& c,
                                std::string_view suite_manifest) {
  SCOPED_TRACE(c.what);
  const std::string manifest = c.manifest.empty() ? std::string(suite_manifest) : c.manifest;
  // Lives until the function returns, so local times in the trust list and in verify_time are read
  // in the row's zone.
  const TimeZone zone(c.time_zone);
  const auto keygen = [&](const std::vector<std::string>& arguments, std::string_view input = {}) {
    return run_ssh_keygen(directory.path(), arguments, input, zone.environment());
  };
  directory.write("case.sig", c.signature);
  directory.write("case.json", manifest);
  directory.write("case_signers", c.allowed);

  Result<AllowedSigners, AllowedSignersError> signers = AllowedSigners::parse(c.allowed);
  // Without a trust list the library has no verdict to compare, so ssh-keygen's exit code is held
  // to the row's expected status directly.
  if (c.file_refused) {
    EXPECT_FALSE(signers) << "the library read a trust list it refuses";
    const auto verify = keygen({"-Y", "verify", "-f", "case_signers", "-I", c.identity.value_or(""), "-n",
                                c.namespace_name, "-s", "case.sig"},
                               manifest);
    EXPECT_EQ(verify.status == 0, c.expected == SignatureStatus::Valid) << "verify: " << verify.out << verify.err;
    return {};
  }
  EXPECT_TRUE(signers) << signers.error().description();
  if (!signers) return {};
  SignatureOptions options;
  options.namespace_name = c.namespace_name;
  options.identity = c.identity;
  if (c.verify_time) options.verify_time = parse_signature_time(*c.verify_time);
  const SignatureCheck check = check_signature(manifest, c.signature, *signers, options);
  EXPECT_EQ(status_name(check.status), status_name(c.expected)) << check.reason;

  std::vector<std::string> time;
  if (c.verify_time) time = {"-O", "verify-time=" + *c.verify_time};
  const auto with_time = [&time](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), time.begin(), time.end());
    return arguments;
  };
  const auto novalidate = keygen({"-Y", "check-novalidate", "-n", c.namespace_name, "-s", "case.sig"}, manifest);
  const bool verifies = check.status == SignatureStatus::Valid || check.status == SignatureStatus::Untrusted;
  // differs turns the comparison round: false asks for equal answers, true asks ssh-keygen to
  // succeed exactly where the library fails. Untrusted counts as verifying, since check-novalidate
  // reads no trust list.
  EXPECT_EQ(novalidate.status == 0, verifies != c.differs)
      << "check-novalidate: " << novalidate.err << "library: " << check.reason;

  if (c.identity) {
    const auto verify = keygen(
        with_time({"-Y", "verify", "-f", "case_signers", "-I", *c.identity, "-n", c.namespace_name, "-s", "case.sig"}),
        manifest);
    EXPECT_EQ(verify.status == 0, (check.status == SignatureStatus::Valid) != c.differs)
        << "verify: " << verify.out << verify.err << "library: " << check.reason;
    if (c.differs) return check;
    // "Good ... signature for ID with RSA key SHA256:...": the same key, however its numbers were padded.
    if (verify.status == 0) {
      EXPECT_NE(verify.out.find(" key " + check.fingerprint), std::string::npos) << verify.out;
    }
    return check;
  }
  const auto found = keygen(with_time({"-Y", "find-principals", "-f", "case_signers", "-s", "case.sig"}));
  // find-principals gets neither the manifest nor the namespace, so it can name a key whose
  // signature does not hold; check-novalidate has to succeed as well.
  const bool vouched = novalidate.status == 0 && found.status == 0 && !c.namespaces_left_out;
  EXPECT_EQ(vouched, check.status == SignatureStatus::Valid)
      << "find-principals: " << found.out << found.err << "library: " << check.reason;
  if (check.status == SignatureStatus::Valid) {
    std::string principals;
    for (const std::string& principal : check.principals) principals += principal + '\n';
    EXPECT_EQ(principals, found.out);
  }
  return check;
}

FixtureDirectory* SshKeygenSuite::directory_ = nullptr;
std::map<std::string, std::string> SshKeygenSuite::keys_;
std::map<std::string, std::string> SshKeygenSuite::signatures_;

bool SshKeygenSuite::start_suite(std::string_view manifest) {
  if (!find_ssh_keygen()) return false;
  directory_ = new FixtureDirectory();
  directory_->write("manifest.json", manifest);
  return true;
}

void SshKeygenSuite::TearDownTestSuite() {
  delete directory_;
  directory_ = nullptr;
  keys_.clear();
  signatures_.clear();
}

void SshKeygenSuite::SetUp() { TALVANE_REQUIRE_SSH_KEYGEN(); }

void SshKeygenSuite::make_key(const std::string& name, std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"-q", "-N", "", "-C", name + "@test", "-f", name});
  const auto made = run_ssh_keygen(directory_->path(), arguments);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string line = first_line(read_file(directory_->path() / (name + ".pub")));
  keys_[name] = line;
  // The key without its comment, for lines that end with the key.
  keys_[name + "-bare"] = line.substr(0, line.find(' ', line.find(' ') + 1));
}

std::string SshKeygenSuite::with_keys(std::string text) {
  for (const auto& [name, line] : keys_) {
    const std::string mark = "<" + name + ">";
    // Searches from the start again after each replacement, which ends because a key line does not
    // contain its own mark. A name that is not in keys_ stays in the text as it is.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), line);
  }
  return text;
}

}  // namespace talvane::testing
