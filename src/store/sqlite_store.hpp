// The Store kept in one SQLite database file (DIR/talvane.db), for a service
// on one machine.
//
// The database runs in WAL mode with synchronous=FULL: a committed
// transaction is on disk before the commit returns, and readers never wait
// for the writer. The schema is built by numbered migrations, run at open
// inside one transaction and recorded in the database; a database whose
// schema is newer than this program knows is refused, naming both versions.
// Every statement is prepared with bound parameters.
#pragma once

#include <memory>
#include <string>

#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// Opens (creating when needed) the database at `path` and brings its schema up to date.
[[nodiscard]] Result<std::unique_ptr<Store>, StoreError> open_sqlite_store(const std::string& path);

}  // namespace talvane::store
