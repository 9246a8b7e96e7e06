// The `talvane inspect` subcommand, which says why sets of evidence failed, for one set or many.
#pragma once

#include <CLI/CLI.hpp>

namespace talvane::cli {

/// Registers the inspect subcommand; when it runs, its exit status goes to `status`.
void add_inspect_command(CLI::App& app, int& status);

}  // namespace talvane::cli
