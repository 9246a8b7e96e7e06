// Running the review service until it is told to stop: SIGTERM or SIGINT
// stops it gracefully (no new connections; those in hand have 30 seconds to
// finish; the database is closed), SIGHUP reads the allowed signers again.
#pragma once

#include "serve/serve_options.hpp"

namespace talvane::cli {

/// Runs the service with `options`; the exit status (0 after a graceful stop,
/// 2 when it cannot start, saying why on standard error).
[[nodiscard]] int run_service(const serve::ServeOptions& options);

}  // namespace talvane::cli
