/*
 * Finds ssh-keygen by trying the PATH directories in turn, afresh for every run, and starts it in
 * the caller's directory with SSH_AUTH_SOCK removed from its environment.
 */
#include "trust/ssh_keygen.hpp"

#include <cstdlib>

namespace talvane::testing {

std::optional<std::filesystem::path> find_ssh_keygen() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "ssh-keygen";
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    // The last directory has been tried by now: with no colon left, substr(0, npos) took the whole
    // rest.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

RunResult run_ssh_keygen(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                         std::string_view input, const std::vector<std::pair<std::string, std::string>>& environment) {
  ChildOptions options = in_directory(directory);
  options.unset = {"SSH_AUTH_SOCK"};
  options.environment = environment;
  for (const auto& [name, value] : environment) options.unset.push_back(name);  // given once, with the new value
  // Dereferences the lookup, so ssh-keygen must be on the PATH.
  return run_child(*find_ssh_keygen(), arguments, options, input);
}

}  // namespace talvane::testing
