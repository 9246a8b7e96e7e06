// The PostgreSQL database's schema, built by numbered migrations.
//
// As in the SQLite database, each migration is a fixed SQL text with a
// number, and the numbers applied are recorded in schema_migrations. At open,
// all of it runs in one transaction that first takes a transaction-level
// advisory lock: of several instances starting at once, one migrates while
// the others wait, then find the schema up to date and change nothing. A
// schema newer than the last migration here is refused, naming both versions.
// A migration once released is never edited; a new one is a new row.
#pragma once

#include <optional>

#include "store/postgres_connection.hpp"
#include "store/store.hpp"

namespace talvane::store {

/// The newest schema version this program knows for PostgreSQL.
[[nodiscard]] int known_postgres_schema_version() noexcept;

/// Brings the schema of the database on `connection` up to date; the failure, or nothing.
[[nodiscard]] std::optional<StoreError> migrate_postgres(PostgresConnection& connection);

}  // namespace talvane::store
