// `talvane record seal --sign`, held to the real ssh-keygen: what it signs
// verifies with `ssh-keygen -Y verify`, and a signing that fails for any
// reason leaves the manifest and its signature exactly as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixture_directory.hpp"
#include "support/run_talvane.hpp"
#include "support/run_verifier.hpp"
#include "trust/software_security_key.hpp"
#include "trust/ssh_keygen.hpp"

namespace talvane {
namespace {

using testing::read_file;
using testing::RunResult;

std::vector<std::string> seal_arguments(std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"record",      "seal",   "--log",          "a.jsonl", "--asset",
                                        "asset",       "--manifest", "m.json",     "--tool-name", "Studio",
                                        "--tool-version", "2",   "--ai-in-creation-path", "false"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

class SealSign : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVANE_REQUIRE_SSH_KEYGEN();
    ASSERT_EQ(talvane({"record", "start", "--log", "a.jsonl"}).status, 0);
    const RunResult added = talvane({"record", "add", "--log", "a.jsonl"},
                                    "{\"station\":\"ink\",\"action_type\":\"stroke\"}\n"
                                    "{\"station\":\"paint\",\"action_type\":\"fill\"}\n");
    ASSERT_EQ(added.status, 0) << added.err;
    dir.write("asset", "pixels");
    make_key("author_key", "");
  }

  void make_key(const std::string& name, const std::string& passphrase) {
    const RunResult made = testing::run_ssh_keygen(
        dir.path(), {"-q", "-t", "ed25519", "-N", passphrase, "-C", "author@example.org", "-f", name});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // talvane without a terminal and without an agent: nothing can ask for a passphrase.
  [[nodiscard]] RunResult talvane(const std::vector<std::string>& arguments, std::string_view input = {},
                                  std::vector<std::pair<std::string, std::string>> environment = {}) {
    testing::ChildOptions options = testing::in_directory(dir.path());
    options.own_session = true;
    options.unset = {"SSH_AUTH_SOCK", "SSH_ASKPASS", "DISPLAY", "WAYLAND_DISPLAY"};
    for (const auto& variable : environment) options.unset.push_back(variable.first);
    options.environment = std::move(environment);
    return testing::run_talvane(arguments, options, input);
  }

  // `ssh-keygen -Y verify` of MANIFEST.sig over MANIFEST for `key` in `namespace_name`.
  [[nodiscard]] RunResult ssh_keygen_verify(const std::string& namespace_name, const std::string& key = "author_key",
                                            const std::string& manifest = "m.json") {
    return ssh_keygen_verify_trusting("author@example.org " + read_file(dir.path() / (key + ".pub")), namespace_name,
                                      manifest);
  }

  // `ssh-keygen -Y verify` of MANIFEST.sig over MANIFEST for author@example.org
  // in `namespace_name`, with `allowed` as the allowed-signers file.
  [[nodiscard]] RunResult ssh_keygen_verify_trusting(const std::string& allowed,
                                                     const std::string& namespace_name = "talvane-evidence",
                                                     const std::string& manifest = "m.json") {
    dir.write("allowed_signers", allowed);
    return testing::run_ssh_keygen(dir.path(),
                                   {"-Y", "verify", "-f", "allowed_signers", "-I", "author@example.org", "-n",
                                    namespace_name, "-s", manifest + ".sig"},
                                   read_file(dir.path() / manifest));
  }

  // The names in the folder: a failed seal leaves no temporary file behind.
  [[nodiscard]] std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) found.insert(entry.path().filename());
    return found;
  }

  testing::FixtureDirectory dir;
};

TEST_F(SealSign, ASignedSealVerifiesWithSshKeygenInItsNamespace) {
  struct Case {
    const char* description;
    std::vector<std::string> options;
    std::string namespace_name;
    bool public_key_beside = true;
  };
  const Case cases[] = {
      {"the default namespace", {"--sign", "author_key"}, "talvane-evidence"},
      {"a namespace of the author's", {"--sign", "author_key", "--namespace", "studio@example.org"},
       "studio@example.org"},
      {"no .pub beside the key: ssh-keygen -y gives its public half", {"--sign", "author_key"}, "talvane-evidence",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::filesystem::remove(dir.path() / "m.json");
    std::filesystem::remove(dir.path() / "m.json.sig");
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "author_key.pub", dir.path() / "kept.pub");
    std::vector<std::string> options = c.options;
    options.push_back("--force");  // the session was sealed by the case before
    const RunResult sealed = talvane(seal_arguments(options));
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "kept.pub", dir.path() / "author_key.pub");
    ASSERT_EQ(sealed.status, 0) << sealed.err;

    const RunResult fingerprint = testing::run_ssh_keygen(dir.path(), {"-l", "-f", "author_key.pub"});
    const std::string key = fingerprint.out.substr(fingerprint.out.find("SHA256:"), 50);
    EXPECT_NE(sealed.err.find("signed into m.json.sig with ssh-ed25519 key " + key.substr(0, key.find(' '))),
              std::string::npos)
        << sealed.err;

    EXPECT_EQ(sealed.err.find("Signing file"), std::string::npos) << "a temporary name shown: " << sealed.err;
    EXPECT_EQ(sealed.err.find("Write signature"), std::string::npos) << "a temporary name shown: " << sealed.err;

    const RunResult verified = ssh_keygen_verify(c.namespace_name);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(ssh_keygen_verify(c.namespace_name == "talvane-evidence" ? "other" : "talvane-evidence").status, 0)
        << "a signature holds only in the namespace it was made in";
    EXPECT_EQ(testing::run_verifier({"--manifest", "m.json", "--log", "a.jsonl", "--asset", "asset"}, dir.path())
                  .status,
              0);
  }
}

// A script standing in for ssh-keygen: the seal must check what it is given,
// not trust the program that made it.
std::string stand_in(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

// A passphrase-protected key, as most are: signing needs what ssh-keygen
// itself would use, an agent that holds the key or a program that gives the
// passphrase, with no terminal to ask on.
constexpr const char* kPassphrase = "a passphrase with spaces";

// A program for SSH_ASKPASS that gives the passphrase.
std::string write_askpass(testing::FixtureDirectory& dir) {
  dir.write("askpass", stand_in(std::string("echo '") + kPassphrase + "'"));
  const std::string path = dir.path_of("askpass");
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

// The cases of a locked key: named as the private key with its .pub beside,
// without it (the public half then comes from the private key file), or as
// the .pub itself.
struct LockedKeyCase {
  const char* description;
  std::string key;
  bool public_key_beside;
};
const LockedKeyCase kLockedKeyCases[] = {
    {"the private key, its .pub beside", "locked_key", true},
    {"the private key alone", "locked_key", false},
    {"the .pub, the private key beside", "locked_key.pub", true},
};

TEST_F(SealSign, ALockedKeySignsThroughAnAgentThatHoldsIt) {
  make_key("locked_key", kPassphrase);
  const std::filesystem::path tools = testing::find_ssh_keygen()->parent_path();
  const std::string socket = dir.path_of("agent.sock");
  // -D keeps the agent in the foreground, as this test's child, ended below.
  testing::ChildOptions agent_options = testing::in_directory(dir.path());
  agent_options.own_session = true;
  testing::ChildProcess agent(tools / "ssh-agent", {"-D", "-a", socket}, agent_options);
  // It names its socket once it listens there.
  for (int waited = 0; agent.out().find("SSH_AUTH_SOCK") == std::string::npos && waited < 120; ++waited) {
    agent.collect(500);
  }
  ASSERT_NE(agent.out().find("SSH_AUTH_SOCK"), std::string::npos) << agent.out() << agent.err();

  testing::ChildOptions add_options = testing::in_directory(dir.path());
  add_options.own_session = true;
  add_options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  add_options.environment = {{"SSH_AUTH_SOCK", socket},
                             {"SSH_ASKPASS", write_askpass(dir)},
                             {"SSH_ASKPASS_REQUIRE", "force"}};
  const RunResult added = testing::run_child(tools / "ssh-add", {"locked_key"}, add_options);
  ASSERT_EQ(added.status, 0) << added.err;

  for (const LockedKeyCase& c : kLockedKeyCases) {
    SCOPED_TRACE(c.description);
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "locked_key.pub", dir.path() / "kept.pub");
    // Only the agent can unlock the key: nothing could answer a question.
    const RunResult sealed = talvane(seal_arguments({"--sign", c.key, "--force"}), {}, {{"SSH_AUTH_SOCK", socket}});
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "kept.pub", dir.path() / "locked_key.pub");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.err.find("Signing file"), std::string::npos) << sealed.err;
    EXPECT_EQ(ssh_keygen_verify("talvane-evidence", "locked_key").status, 0);
  }
  (void)agent.end_with(SIGTERM);
}

TEST_F(SealSign, ALockedKeySignsWithThePassphraseFromAskpass) {
  make_key("locked_key", kPassphrase);
  const std::string askpass = write_askpass(dir);
  for (const LockedKeyCase& c : kLockedKeyCases) {
    SCOPED_TRACE(c.description);
    if (c.key.ends_with(".pub")) continue;  // ssh-keygen signs with a .pub only through an agent
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "locked_key.pub", dir.path() / "kept.pub");
    const RunResult sealed = talvane(seal_arguments({"--sign", c.key, "--force"}), {},
                                     {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}});
    if (!c.public_key_beside) std::filesystem::rename(dir.path() / "kept.pub", dir.path() / "locked_key.pub");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.err.find("Signing file"), std::string::npos) << sealed.err;
    EXPECT_EQ(ssh_keygen_verify("talvane-evidence", "locked_key").status, 0);
  }
}

TEST_F(SealSign, AManifestInAFolderNamedLikeAnOptionIsSigned) {
  // Its temporary copy, "-out/.m.json.tmp-...", reads like options to a
  // program that is not told where its options end.
  dir.make_directory("-out");
  std::vector<std::string> arguments = seal_arguments({"--sign", "author_key"});
  const auto manifest = std::find(arguments.begin(), arguments.end(), "m.json");
  ASSERT_NE(manifest, arguments.end());
  *manifest = "-out/m.json";
  // Standard input holds text that must never be what is signed.
  const RunResult sealed = talvane(arguments, "not the manifest\n");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(ssh_keygen_verify("talvane-evidence", "author_key", "-out/m.json").status, 0);
}

TEST_F(SealSign, AFailedSigningLeavesTheManifestAndItsSignatureAsTheyWere) {
  ASSERT_EQ(talvane(seal_arguments({"--sign", "author_key"})).status, 0);
  const std::string manifest = read_file(dir.path() / "m.json");
  const std::string signature = read_file(dir.path() / "m.json.sig");
  make_key("locked_key", "a passphrase nobody types");
  make_key("other_key", "");
  const std::string real = testing::find_ssh_keygen()->string();
  // The stand-ins are called as: -Y sign -n NAMESPACE -f KEY -- FILE.
  dir.make_directory("other-key-bin");
  dir.write("other-key-bin/ssh-keygen", stand_in("exec '" + real + "' -Y sign -n \"$4\" -f other_key -- \"$8\""));
  dir.make_directory("other-namespace-bin");
  dir.write("other-namespace-bin/ssh-keygen",
            stand_in("exec '" + real + "' -Y sign -n elsewhere -f \"$6\" -- \"$8\""));
  dir.make_directory("silent-bin");
  dir.write("silent-bin/ssh-keygen", stand_in("exit 0"));
  for (const char* bin : {"other-key-bin", "other-namespace-bin", "silent-bin"}) {
    ASSERT_EQ(::chmod(dir.path_of(std::string(bin) + "/ssh-keygen").c_str(), 0755), 0);
  }
  const std::string empty_path = dir.make_directory("empty-bin").string();

  struct Case {
    const char* description;
    std::string key;
    std::string path;  // PATH for talvane; the test's own when empty
    const char* says;
    bool ssh_keygen_signed = false;  // its routine lines then explain the failure
  };
  const Case cases[] = {
      {"a key that does not exist", "no_such_key", "", "cannot use the key 'no_such_key': No such file"},
      {"a passphrase-protected key without a terminal", "locked_key", "",
       "ssh-keygen could not sign the manifest with the key 'locked_key' (exit status 255)"},
      {"no ssh-keygen on PATH", "author_key", empty_path, "ssh-keygen was not found on PATH"},
      {"a signature by another key", "author_key", dir.path_of("other-key-bin"),
       "does not check with the key's public half: it was made with another key", true},
      {"a signature in another namespace", "author_key", dir.path_of("other-namespace-bin"),
       "does not check with the key's public half: the signature is made in namespace elsewhere", true},
      {"no signature written at all", "author_key", dir.path_of("silent-bin"),
       "does not check with the key's public half: there is no signature file"},
  };
  const std::set<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<std::pair<std::string, std::string>> environment;
    if (!c.path.empty()) environment.emplace_back("PATH", c.path);
    const RunResult run = talvane(seal_arguments({"--sign", c.key, "--force"}), "the passphrase?\n", environment);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    if (c.ssh_keygen_signed) {
      EXPECT_NE(run.err.find("; ssh-keygen said: 'Signing file .talvane-"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(", 'Write signature to .talvane-"), std::string::npos) << run.err;
    }
    EXPECT_EQ(read_file(dir.path() / "m.json"), manifest);
    EXPECT_EQ(read_file(dir.path() / "m.json.sig"), signature);
    EXPECT_EQ(names(), before);
  }
  EXPECT_EQ(ssh_keygen_verify("talvane-evidence").status, 0);
}

TEST_F(SealSign, AKeyHeldInASecurityKeySignsTheSeal) {
  // ssh-keygen reaches a security key through its authenticator; here a
  // stand-in signs as the authenticator would, with a software key, and the
  // real ssh-keygen then verifies what the seal put in place.
  for (const auto curve : {testing::SoftwareSecurityKey::Curve::Ed25519, testing::SoftwareSecurityKey::Curve::P256}) {
    const testing::SoftwareSecurityKey key = testing::SoftwareSecurityKey::generate(curve);
    SCOPED_TRACE(key.type());
    key.save(dir.path_of("sk_key"));
    dir.make_directory("sk-bin");
    dir.write("sk-bin/ssh-keygen", stand_in("exec '" TALVANE_SOFTWARE_SECURITY_KEY_SIGN "' \"$@\""));
    ASSERT_EQ(::chmod(dir.path_of("sk-bin/ssh-keygen").c_str(), 0755), 0);

    const RunResult sealed =
        talvane(seal_arguments({"--sign", "sk_key", "--force"}), {}, {{"PATH", dir.path_of("sk-bin")}});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_NE(sealed.err.find("signed into m.json.sig with " + key.type() + " key SHA256:"), std::string::npos)
        << sealed.err;
    const RunResult verified = ssh_keygen_verify_trusting("author@example.org " + key.public_line() + "\n");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  }
}

TEST_F(SealSign, ACertificateSignsTheSeal) {
  // `--sign KEY-cert.pub`: ssh-keygen signs with the certificate and the
  // private key beside it; the seal checks the signature with the certificate.
  make_key("ca", "");
  const RunResult certified = testing::run_ssh_keygen(
      dir.path(), {"-q", "-s", "ca", "-I", "author", "-n", "author@example.org", "author_key.pub"});
  ASSERT_EQ(certified.status, 0) << certified.err;
  const RunResult sealed = talvane(seal_arguments({"--sign", "author_key-cert.pub"}));
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_NE(sealed.err.find("with ssh-ed25519-cert-v01@openssh.com key SHA256:"), std::string::npos) << sealed.err;
  const RunResult verified =
      ssh_keygen_verify_trusting("*@example.org cert-authority " + read_file(dir.path() / "ca.pub"));
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE((verified.out + verified.err).find("ED25519-CERT"), std::string::npos) << verified.out << verified.err;
}

TEST_F(SealSign, AnExistingSignatureIsReplacedOnlyWithForce) {
  dir.write("m.json.sig", "a signature of some other manifest");
  const RunResult refused = talvane(seal_arguments({"--sign", "author_key"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the signature 'm.json.sig' already exists (replace it with --force)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.json"));

  ASSERT_EQ(talvane(seal_arguments({"--sign", "author_key", "--force"})).status, 0);
  EXPECT_EQ(ssh_keygen_verify("talvane-evidence").status, 0);
}

}  // namespace
}  // namespace talvane
