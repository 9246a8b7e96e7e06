// The library's signature verdicts held to ssh-keygen's on the same files:
// one table row of a case, the check of one row against `ssh-keygen -Y
// verify`, `-Y check-novalidate` and `-Y find-principals`, the time zone both
// sides read local times in, and a suite's keys made once by ssh-keygen.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fixture_directory.hpp"
#include "talvane/signature.hpp"

namespace talvane::testing {

/// The first line of `text`, without its line feed.
[[nodiscard]] std::string first_line(std::string_view text);

/// Sets TZ for the library in this process while it lives, and gives the same
/// setting for the ssh-keygen it starts; without a zone it changes nothing.
class TimeZone {
 public:
  explicit TimeZone(std::optional<std::string> zone);
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  /// TZ as an environment addition for ssh-keygen; empty without a zone.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  std::optional<std::string> zone_;
  std::optional<std::string> before_;
};

/// One row of an agreement table.
struct AgreementCase {
  std::string what;
  std::string signature;                // armored text
  std::string allowed;                  // allowed-signers text, keys already in place
  std::optional<std::string> identity;  // -I, or find-principals without one
  SignatureStatus expected;
  std::string namespace_name{kEvidenceNamespace};
  std::optional<std::string> verify_time{};  // -O verify-time=
  std::string manifest{};                    // the signed text; the suite's manifest when empty
  bool namespaces_left_out = false;          // find-principals finds a line that leaves the namespace out
  std::optional<std::string> time_zone{};    // TZ for both sides
  bool file_refused = false;  // the library refuses the trust list; `expected` is then ssh-keygen's answer
  bool differs = false;       // a difference the README lists: ssh-keygen verifies what the library does not
};

/// Runs `c` through the library and through ssh-keygen in `directory` and
/// holds them to each other: valid exactly when `-Y verify` succeeds (with an
/// identity, and then with the fingerprint the library gives) or when
/// `check-novalidate` succeeds and `find-principals` finds the key (without
/// one, with find-principals' principals); valid or untrusted exactly when
/// `check-novalidate` succeeds. `manifest` stands for an empty `c.manifest`.
/// Gives the library's check (empty when the trust list was refused).
SignatureCheck expect_agreement(const FixtureDirectory& directory, const AgreementCase& c, std::string_view manifest);

/// A suite whose keys ssh-keygen makes once, in one directory for all its
/// tests, named so that table rows can write them as <name>.
class SshKeygenSuite : public ::testing::Test {
 protected:
  /// Makes the directory and writes `manifest` in it as manifest.json;
  /// false (and nothing made) when ssh-keygen is absent.
  static bool start_suite(std::string_view manifest);
  static void TearDownTestSuite();
  /// Skips each test, or fails it, when ssh-keygen is absent.
  void SetUp() override;

  /// Makes the key `name` with the ssh-keygen arguments `arguments` (-t and
  /// -b) and keeps its public-key line as <name>, and the line without its
  /// comment as <name-bare>.
  static void make_key(const std::string& name, std::vector<std::string> arguments);
  /// `text` with every <name> replaced by that key's public-key line.
  [[nodiscard]] static std::string with_keys(std::string text);

  static FixtureDirectory* directory_;
  static std::map<std::string, std::string> keys_;
  static std::map<std::string, std::string> signatures_;
};

}  // namespace talvane::testing
