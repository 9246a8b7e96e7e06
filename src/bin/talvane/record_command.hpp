// `talvane record`: producing evidence that the verifier accepts.
#pragma once

#include <CLI/CLI.hpp>

namespace talvane::cli {

/// Registers the record subcommand and its own subcommands; when one runs, its
/// exit status goes to `status`.
void add_record_command(CLI::App& app, int& status);

}  // namespace talvane::cli
