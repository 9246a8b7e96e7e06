// A set's rows in the PostgreSQL database: the same tables as in SQLite
// (store/sqlite_set_rows.hpp), with the idempotency key a column of the set's
// row. Each call here is one statement, so one round trip and, outside an
// explicit transaction, its own transaction: an upload is atomic without a
// BEGIN and COMMIT around it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "store/postgres_connection.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// Keeps `set` (or gives the set its token already kept under its key, and false).
[[nodiscard]] Result<std::pair<SetRecord, bool>, StoreError> insert_postgres_set(PostgresConnection& connection,
                                                                               const NewSet& set);

/// Adds `verification` as the newest of the set `id` and makes it current; false when there is no such set.
[[nodiscard]] Result<bool, StoreError> insert_postgres_verification(PostgresConnection& connection,
                                                                    const std::string& id,
                                                                    const VerificationRecord& verification);

/// The set with id `id`, with its pages, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_postgres_set(PostgresConnection& connection,
                                                                            const std::string& id);

/// The set kept under `token_name` and `key`, with its pages, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_postgres_idempotent_set(
    PostgresConnection& connection, const std::string& token_name, const std::string& key);

/// One page of the listing `query` (the sets without their pages), read by one statement.
[[nodiscard]] Result<SetPage, StoreError> read_postgres_set_page(PostgresConnection& connection,
                                                                 const SetQuery& query);

}  // namespace talvane::store
