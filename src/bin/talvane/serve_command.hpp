// `talvane serve`: the review service, and `talvane serve token add|list|revoke`,
// which manage who may call it.
#pragma once

#include <CLI/CLI.hpp>

namespace talvane::cli {

/// Registers `serve` and its token commands on `app`; `status` receives the exit status.
void add_serve_command(CLI::App& app, int& status);

}  // namespace talvane::cli
