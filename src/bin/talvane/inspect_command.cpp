/*
 * Registers an inspect subcommand whose callback stores 2 in the caller's status, held by
 * reference.
 */
#include "bin/talvane/inspect_command.hpp"

namespace talvane::cli {

void add_inspect_command(CLI::App& app, int& status) {
  CLI::App* inspect = app.add_subcommand("inspect", "Say why evidence failed; verify many evidence sets in one run.");
  inspect->callback([&status] { status = 2; });
}

}  // namespace talvane::cli
