// Where a service keeps what it receives: the objects in its data folder, and
// its database, either SQLite in the same folder (talvane.db) or a PostgreSQL
// database that several instances share. Opened the same way by `talvane
// serve` and by its token commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serve/serve_options.hpp"
#include "store/object_store.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::serve {

/// The database (with SQLite, the data folder is created when missing, private to its owner).
[[nodiscard]] Result<std::unique_ptr<store::Store>, std::string> open_database(const DatabaseLocation& location);

/// The database and the objects folder, for serving.
struct ServiceStorage {
  std::unique_ptr<store::Store> store;
  store::ObjectStore objects;
};

/// Opens both, then removes what a crash left behind: files still arriving
/// and objects that no kept set names. `swept` is set to how many were removed.
[[nodiscard]] Result<ServiceStorage, std::string> open_service_storage(const DatabaseLocation& location,
                                                                      std::uint64_t& swept);

}  // namespace talvane::serve
