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
// meanwhile every call returns StoreError{Unavailable} within a few seconds
// (a connection attempt waits 2 s unless the string sets connect_timeout; a
// call waits at most 2 s for a busy pool; a statement runs at most 4 s).
//
// An upload is one statement, so one round trip and one transaction: the
// set's row, its verification and its signers, written together, or nothing
// when its token already used its idempotency key (then a second statement
// reads the earlier set). A statement is prepared once per connection.
//
// Listing across instances: a cursor names a set's seq, and pages continue
// below it. Every set committed before a client began paging appears exactly
// once on its pages. A set committed while the client pages may or may not
// appear: seqs are handed out when an upload starts, not when it commits, so
// a set committed late by another instance can hold a seq below the cursor.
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
