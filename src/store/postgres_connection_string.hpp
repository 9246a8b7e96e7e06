// What `--database` may hold: a libpq connection string or URI, read before
// anything connects, so a mistake is a usage error that names it.
#pragma once

#include <optional>
#include <string>

namespace talvane::store {

/// Why `connection` cannot be used, or nothing: it does not parse, or it
/// carries a password (a command line is visible to every user of the
/// machine through ps: the password belongs in PGPASSFILE, ~/.pgpass or
/// PGPASSWORD).
[[nodiscard]] std::optional<std::string> connection_string_problem(const std::string& connection);

}  // namespace talvane::store
