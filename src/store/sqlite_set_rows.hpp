// A set's rows in the SQLite database, written and read through one
// connection inside its caller's transaction.
//
// A set is one row of `sets` (its files, its current verdict and which
// verification is current), one row of `verifications` per verification (n = 0
// at upload), the principals of each in `set_signers`, and, when it came with
// an idempotency key, a row of `idempotency` naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "store/sqlite_connection.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// Keeps `set` (or gives the set its token already kept under its key, and
/// false). Runs inside the caller's transaction and leaves it open.
[[nodiscard]] Result<std::pair<SetRecord, bool>, StoreError> insert_set(SqliteConnection& connection,
                                                                      const NewSet& set);

/// Adds `verification` as the newest of the set `id` and makes it current;
/// false when there is no such set. Inside the caller's transaction.
[[nodiscard]] Result<bool, StoreError> insert_verification(SqliteConnection& connection, const std::string& id,
                                                           const VerificationRecord& verification);

/// The set with id `id`, with its pages, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_set(SqliteConnection& connection,
                                                                   const std::string& id);

/// The set kept under `token_name` and `key`, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_idempotent_set(SqliteConnection& connection,
                                                                              const std::string& token_name,
                                                                              const std::string& key);

/// One page of the listing `query` (the sets without their pages).
[[nodiscard]] Result<SetPage, StoreError> read_set_page(SqliteConnection& connection, const SetQuery& query);

}  // namespace talvane::store
