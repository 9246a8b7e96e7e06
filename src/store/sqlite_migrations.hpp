// The SQLite database's schema, built by numbered migrations.
//
// Each migration is a fixed SQL text with a number; the numbers applied are
// recorded in schema_migrations(version, applied). At open, every migration
// newer than the database's highest version runs, all inside one BEGIN
// IMMEDIATE transaction, so a database is at one version or the next, never
// between. A database whose highest version is newer than the last migration
// here was written by a newer program and is refused rather than misread.
// A new migration is one new row at the end of the table; a migration once
// released is never edited.
#pragma once

#include <optional>

#include "store/sqlite_connection.hpp"
#include "store/store.hpp"

namespace talvane::store {

/// The newest schema version this program knows.
[[nodiscard]] int known_schema_version() noexcept;

/// Brings the schema of the database on `connection` up to date; the failure
/// (Failed naming both versions for a newer database), or nothing.
[[nodiscard]] std::optional<StoreError> migrate(SqliteConnection& connection);

}  // namespace talvane::store
