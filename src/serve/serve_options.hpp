// How `talvane serve` was asked to run: the command line, checked.
#pragma once

#include <cstdint>
#include <string>

namespace talvane::serve {

/// Where the service keeps what it receives: the objects in `data_folder`,
/// and its database, PostgreSQL when `database` is a connection string, else
/// SQLite in `data_folder` (talvane.db).
struct DatabaseLocation {
  std::string data_folder;
  std::string database;
  unsigned database_connections = 16;  ///< with PostgreSQL: connections this instance pools
};

/// The service's settings. The program fills them from its command line; the
/// defaults are the safe ones (loopback only, plain HTTP only there).
struct ServeOptions {
  DatabaseLocation storage;             ///< the data folder, and which database
  std::string host = "127.0.0.1";       ///< the address to listen on
  int port = 8080;                      ///< 0: any free port (the listening line names it)
  unsigned jobs = 1;                    ///< verifications at once
  std::uint64_t max_upload_bytes = std::uint64_t{1} << 30;  ///< per file
  std::string allowed_signers;          ///< empty: signatures are not checked
  std::string namespace_name;           ///< the signature namespace, with allowed_signers
  std::string tls_cert;                 ///< with tls_key: HTTPS
  std::string tls_key;
  bool allow_plain_http = false;        ///< plain HTTP on an address other than loopback
  bool metrics_public = false;          ///< /metrics to every client, not only loopback ones
  /// Connections served at once; each is a thread while it is open. Sized so
  /// that many slow or idle clients cannot take every worker.
  unsigned max_connections = 1024;
};

/// Whether `host` is a loopback address (127.0.0.0/8, ::1 or "localhost").
[[nodiscard]] bool is_loopback_host(const std::string& host) noexcept;

}  // namespace talvane::serve
