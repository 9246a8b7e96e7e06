// The Store kept in PostgreSQL, for several instances of the service sharing
// one database (and one objects folder).
//
// `connection` is any libpq connection string or URI ("postgresql://host/db",
// "host=/run/postgresql dbname=talvane"); a password comes from PGPASSFILE,
// ~/.pgpass or PGPASSWORD, never from the command line. The schema is built
// by numbered migrations run at open under an advisory lock, so instances
// starting together migrate once; a schema newer than this program knows is
// refused, naming both versions. Every statement is parameterised.
//
// Up to `connections` connections are held in a pool and made again after
// the database went away, so an instance recovers by itself once it is back;
// meanwhile every call returns StoreError{Unavailable} within a few seconds.
#pragma once

#include <memory>
#include <string>

#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// Connects to the database `connection` names and brings its schema up to date.
[[nodiscard]] Result<std::unique_ptr<Store>, StoreError> open_postgres_store(const std::string& connection,
                                                                           unsigned connections);

}  // namespace talvane::store
