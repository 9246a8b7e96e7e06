// The README's signing example, run exactly as it stands on the example
// evidence, with a key pair made for the test in its temporary directory: the
// signed evidence is VERIFIED with its signature valid, as ssh-keygen itself
// finds it, and a consistent set made by someone without the key passes the
// verifier alone but fails the example's one run.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_directory.hpp"
#include "tools/evidence_builder.hpp"

namespace {

using talvane::testing::FixtureDirectory;

const std::filesystem::path kSourceDir = TALVANE_SOURCE_DIR;
constexpr std::string_view kHeading = "## What VERIFIED proves";
constexpr std::string_view kVerifiedLine = "  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\n";
constexpr std::string_view kInspectVerified = "VERIFIED    provenance.json  actions.jsonl  sprite.png\n";
constexpr std::string_view kSignatureCheck =
    "ssh-keygen -Y verify -f allowed_signers -I author@example.org -n talvane-evidence -s provenance.json.sig "
    "< provenance.json";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The commands of the first shell block after the heading: comment lines
// dropped, a line ending in "&&" joined with the next.
std::vector<std::string> readme_commands() {
  const std::string readme = read_file(kSourceDir / "README.md");
  const std::size_t section = readme.find(kHeading);
  if (section == std::string::npos) return {};
  const std::size_t open = readme.find("```sh\n", section);
  const std::size_t close = readme.find("\n```\n", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream block(readme.substr(open + 6, close - open - 6));
  std::vector<std::string> commands;
  bool continued = false;
  for (std::string line; std::getline(block, line);) {
    if (line.starts_with("#")) continue;
    if (continued) {
      commands.back() += '\n' + line;
    } else {
      commands.push_back(line);
    }
    continued = line.ends_with("&&");
  }
  return commands;
}

struct ShellRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `commands` as one script with `sh -e` in `directory`, the built
// programs first on the PATH and no agent to sign with.
ShellRun run_commands(const FixtureDirectory& directory, const std::vector<std::string>& commands) {
  std::string script;
  for (const std::string& command : commands) script += command + '\n';
  directory.write("script.sh", script);
  const std::string verifier_dir = std::filesystem::path(TALVANE_VERIFY_BINARY).parent_path().string();
  const std::string talvane_dir = std::filesystem::path(TALVANE_PROGRAM).parent_path().string();
  const std::string line = "cd '" + directory.path().string() + "' && PATH='" + talvane_dir + "':'" + verifier_dir +
                           "':\"$PATH\" env -u SSH_AUTH_SOCK -u TALVANE_BACKTRACE sh -e script.sh 2>stderr.txt";
  ShellRun run;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int wait_status = pclose(pipe);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.err = read_file(directory.path() / "stderr.txt");
  return run;
}

class SigningExample : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ssh-keygen >/dev/null 2>&1") != 0) {
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "ssh-keygen is not installed (package openssh-client)";
      GTEST_SKIP() << "ssh-keygen is not installed (package openssh-client)";
    }
    commands_ = readme_commands();
    ASSERT_EQ(commands_.size(), 3u) << "no signing example of three commands under \"" << kHeading << "\"";
    for (const char* name : {"provenance.json", "actions.jsonl", "sprite.png"}) {
      const std::string bytes = read_file(kSourceDir / "examples/valid" / name);
      ASSERT_FALSE(bytes.empty()) << name;
      directory_.write(name, bytes);
    }
    // The author's key pair, made here and gone with the directory.
    const ShellRun keygen = run_commands(
        directory_, {"ssh-keygen -q -t ed25519 -N '' -C author@example.org -f author_key"});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
  }

  FixtureDirectory directory_;
  std::vector<std::string> commands_;
};

TEST_F(SigningExample, SignedEvidenceIsVerifiedWithItsSignature) {
  const ShellRun run = run_commands(directory_, commands_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(kInspectVerified)) << run.out;
  EXPECT_NE(run.out.find("  signature: valid: signed by author@example.org with ssh-ed25519 key SHA256:"),
            std::string::npos)
      << run.out;
  // The reference agrees on the same files.
  const ShellRun reference = run_commands(directory_, {std::string(kSignatureCheck)});
  EXPECT_EQ(reference.status, 0) << reference.err;
}

TEST_F(SigningExample, ConsistentEvidenceMadeWithoutTheKeyFailsAtTheSignature) {
  // The author signs; the evidence is then replaced by a set that agrees with
  // itself, made by someone without the key.
  const std::size_t check = commands_.size() - 1;
  const std::vector<std::string> before(commands_.begin(), commands_.begin() + check);
  ASSERT_EQ(run_commands(directory_, before).status, 0);
  talvane::tools::EvidenceSet forged = talvane::tools::example_evidence();
  forged.fields.tool_name = "Forged Studio";
  directory_.write("provenance.json", talvane::tools::manifest_json(forged.fields));

  const ShellRun alone = run_commands(
      directory_, {"talvane-verify --manifest provenance.json --log actions.jsonl --asset sprite.png"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_NE(alone.out.find(kVerifiedLine), std::string::npos) << alone.out;

  const ShellRun run = run_commands(directory_, {commands_[check]});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("FAILED")) << run.out;
  EXPECT_NE(run.out.find("  signature: invalid: "), std::string::npos) << run.out;
  EXPECT_NE(run_commands(directory_, {std::string(kSignatureCheck)}).status, 0);
}

}  // namespace
