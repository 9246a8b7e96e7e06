/*
 * Brings a database up to the newest schema version in a built-in list, inside one transaction. An
 * advisory lock comes first, then the table of applied versions is created if absent and its
 * highest number read; each migration above that number runs and is recorded in turn. A failure on
 * the way rolls the whole run back, so the missing versions arrive together or not at all.
 */
#include "store/postgres_migrations.hpp"

#include <array>
#include <string>

#include "store/set_query_checks.hpp"
#include "store/utc_now.hpp"

namespace talvane::store {

namespace {

// The schema, version by version: the SQLite schema's tables in PostgreSQL's
// types. A set's idempotency key is a column of its row, unique per token
// (NULLs never clash), so that an upload is one INSERT ... ON CONFLICT.
constexpr std::array kMigrations{
    Migration{1, R"sql(
CREATE TABLE tokens(
  name text PRIMARY KEY,
  role text NOT NULL CHECK (role IN ('submit', 'review')),
  digest bytea NOT NULL UNIQUE,
  created text NOT NULL);

CREATE TABLE sessions(
  digest bytea PRIMARY KEY,
  token_name text NOT NULL REFERENCES tokens(name) ON DELETE CASCADE,
  csrf text NOT NULL,
  expires bigint NOT NULL);
CREATE INDEX sessions_by_token ON sessions(token_name);
CREATE INDEX sessions_by_expiry ON sessions(expires);

-- seq orders the sets as they were kept and is what a listing's cursor names.
-- verdict and current are those of the set's current verification (the
-- latest, or the one at upload).
CREATE TABLE sets(
  seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  id text NOT NULL UNIQUE,
  received text NOT NULL,
  received_order text NOT NULL,
  submitted_by text NOT NULL,
  identity text NOT NULL,
  manifest_sha256 text NOT NULL, manifest_bytes bigint NOT NULL, manifest_name text NOT NULL,
  log_sha256 text NOT NULL, log_bytes bigint NOT NULL, log_name text NOT NULL,
  asset_sha256 text NOT NULL, asset_bytes bigint NOT NULL, asset_name text NOT NULL,
  signature_sha256 text, signature_bytes bigint, signature_name text,
  verdict text NOT NULL,
  current bigint NOT NULL DEFAULT 0,
  idempotency_key text);
CREATE UNIQUE INDEX sets_by_idempotency_key ON sets(submitted_by, idempotency_key);
CREATE INDEX sets_by_verdict ON sets(verdict, seq);
CREATE INDEX sets_by_submitter ON sets(submitted_by, seq);
CREATE INDEX sets_by_received ON sets(received_order);

-- Every verification of a set: n = 0 at upload, then 1, 2, ... as asked for.
CREATE TABLE verifications(
  set_seq bigint NOT NULL REFERENCES sets(seq) ON DELETE CASCADE,
  n bigint NOT NULL,
  at text NOT NULL,
  verdict text NOT NULL,
  findings_json text NOT NULL,
  page_html text NOT NULL,
  entries bigint NOT NULL,
  stations text NOT NULL,
  PRIMARY KEY (set_seq, n));

-- The principals of each verification's valid signature.
CREATE TABLE set_signers(
  set_seq bigint NOT NULL,
  n bigint NOT NULL,
  principal text NOT NULL,
  PRIMARY KEY (set_seq, n, principal),
  FOREIGN KEY (set_seq, n) REFERENCES verifications(set_seq, n) ON DELETE CASCADE);
CREATE INDEX set_signers_by_principal ON set_signers(principal, set_seq);
)sql"},
};

// Compares the last version with the number of entries: 1 and 1 now, while a second entry numbered
// 3 would give 3 against 2 and stop the build.
static_assert(kMigrations.back().version == static_cast<int>(kMigrations.size()), "migrations are numbered 1, 2, ...");

// The advisory lock that keeps instances from migrating at the same time: a
// fixed number, the same in every instance ("talvane\x01" as a 64-bit integer).
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(8386103236837139713)";

// Gives 0 for an empty table, so a new database counts as version 0 and migration 1 applies.
constexpr Statement kHighestVersion{"schema_highest", "SELECT coalesce(max(version), 0) FROM schema_migrations"};
constexpr Statement kRecordVersion{"schema_record", "INSERT INTO schema_migrations(version, applied) VALUES ($1, $2)"};

// Runs the migration's steps in the transaction already begun.
[[nodiscard]] std::optional<StoreError> migrate_in_transaction(PostgresConnection& connection) {
  // Taken before anything is created or read, so an instance that waited sees the versions the
  // other one committed. The session's 4 s timeouts bound the wait, which then fails as
  // Unavailable.
  if (auto locked = connection.execute(kMigrationLock); !locked) return std::move(locked.error());
  if (auto created = connection.execute(
          "CREATE TABLE IF NOT EXISTS schema_migrations(version integer PRIMARY KEY, applied text NOT NULL)");
      !created) {
    return std::move(created.error());
  }
  // Preparing this statement needs the table to exist, hence its place after the CREATE.
  Result<Rows, StoreError> highest = connection.run(kHighestVersion, Params());
  if (!highest) return std::move(highest.error());
  const std::int64_t version = highest->integer(0, 0);
  // A database at version 2 stops here when 1 is the newest known, before any migration runs.
  if (version > known_postgres_schema_version()) return newer_schema_error(version, known_postgres_schema_version());
  for (const Migration& migration : kMigrations) {
    if (migration.version <= version) continue;
    // Goes through execute() because the text holds several statements, which run() cannot send as
    // one.
    Result<Rows, StoreError> applied = connection.execute(migration.sql);
    // Recorded in the same transaction as the tables, so neither is kept without the other;
    // skipped when the migration's SQL has failed.
    if (applied) applied = connection.run(kRecordVersion, Params().integer(migration.version).text(utc_now()));
    if (!applied) return migration_error(migration.version, std::move(applied.error()));
  }
  return std::nullopt;
}

}  // namespace

int known_postgres_schema_version() noexcept { return kMigrations.back().version; }

std::optional<StoreError> migrate_postgres(PostgresConnection& connection) {
  if (auto begun = connection.execute("BEGIN"); !begun) return std::move(begun.error());
  // The rollback also frees the advisory lock; its own result is dropped so that the caller gets
  // the first failure.
  if (auto failed = migrate_in_transaction(connection)) {
    (void)connection.execute("ROLLBACK");
    return failed;
  }
  // Makes the tables visible to other sessions and releases the lock; an instance waiting for it
  // then finds the version recorded and skips the migration.
  if (auto committed = connection.execute("COMMIT"); !committed) return std::move(committed.error());
  return std::nullopt;
}

}  // namespace talvane::store
