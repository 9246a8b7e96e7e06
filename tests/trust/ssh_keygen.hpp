// OpenSSH's ssh-keygen, the reference for every signature verdict: the
// trust tests make keys and signatures with it and ask it about the same
// files the library checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace talvane::testing {

/// Where ssh-keygen is on the PATH, or nothing.
[[nodiscard]] std::optional<std::filesystem::path> find_ssh_keygen();

/// Runs ssh-keygen with `arguments` in `directory`, `input` on its standard
/// input, with no agent to sign with and `environment` added to its own.
[[nodiscard]] RunResult run_ssh_keygen(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                       std::string_view input = {},
                                       const std::vector<std::pair<std::string, std::string>>& environment = {});

/// Skips the test when ssh-keygen is absent, or fails it where prerequisites are required.
#define TALVANE_REQUIRE_SSH_KEYGEN()                                                             \
  do {                                                                                           \
    if (!::talvane::testing::find_ssh_keygen()) {                                                \
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "ssh-keygen is not installed (package openssh-client)"; \
      GTEST_SKIP() << "ssh-keygen is not installed (package openssh-client)";                    \
    }                                                                                            \
  } while (false)

}  // namespace talvane::testing
