/*
 * Holds the schema as numbered SQL steps and applies those a database lacks. migrate takes the
 * write lock, reads the highest recorded version, refuses a newer one, then runs and records each
 * later step before one COMMIT. Each failure after BEGIN goes through roll_back, so the connection
 * is handed back without an open transaction. kMigrations is the source both of the steps and of
 * the version known_schema_version reports.
 */
#include "store/sqlite_migrations.hpp"

#include <array>
#include <string>

#include "store/set_query_checks.hpp"
#include "store/utc_now.hpp"

namespace talvane::store {

namespace {

// The schema, version by version.
constexpr std::array kMigrations{
    Migration{1, R"sql(
CREATE TABLE tokens(
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL CHECK (role IN ('submit', 'review')),
  digest BLOB NOT NULL UNIQUE,
  created TEXT NOT NULL);

CREATE TABLE sessions(
  digest BLOB PRIMARY KEY,
  token_name TEXT NOT NULL REFERENCES tokens(name) ON DELETE CASCADE,
  csrf TEXT NOT NULL,
  expires INTEGER NOT NULL);
CREATE INDEX sessions_by_token ON sessions(token_name);

-- One row per set; seq orders the sets as they were kept and is what a
-- listing's cursor names. verdict and current are those of the set's current
-- verification (the latest, or the one at upload).
CREATE TABLE sets(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  received TEXT NOT NULL,
  received_order TEXT NOT NULL,
  submitted_by TEXT NOT NULL,
  identity TEXT NOT NULL,
  manifest_sha256 TEXT NOT NULL, manifest_bytes INTEGER NOT NULL, manifest_name TEXT NOT NULL,
  log_sha256 TEXT NOT NULL, log_bytes INTEGER NOT NULL, log_name TEXT NOT NULL,
  asset_sha256 TEXT NOT NULL, asset_bytes INTEGER NOT NULL, asset_name TEXT NOT NULL,
  signature_sha256 TEXT, signature_bytes INTEGER, signature_name TEXT,
  verdict TEXT NOT NULL,
  current INTEGER NOT NULL DEFAULT 0);
CREATE INDEX sets_by_verdict ON sets(verdict, seq);
CREATE INDEX sets_by_submitter ON sets(submitted_by, seq);
CREATE INDEX sets_by_received ON sets(received_order);

-- Every verification of a set: n = 0 at upload, then 1, 2, ... as asked for.
CREATE TABLE verifications(
  set_seq INTEGER NOT NULL REFERENCES sets(seq) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  at TEXT NOT NULL,
  verdict TEXT NOT NULL,
  findings_json TEXT NOT NULL,
  page_html TEXT NOT NULL,
  entries INTEGER NOT NULL,
  stations TEXT NOT NULL,
  PRIMARY KEY (set_seq, n));

-- The principals of each verification's valid signature.
CREATE TABLE set_signers(
  set_seq INTEGER NOT NULL,
  n INTEGER NOT NULL,
  principal TEXT NOT NULL,
  PRIMARY KEY (set_seq, n, principal),
  FOREIGN KEY (set_seq, n) REFERENCES verifications(set_seq, n) ON DELETE CASCADE);
CREATE INDEX set_signers_by_principal ON set_signers(principal, set_seq);

CREATE TABLE idempotency(
  token_name TEXT NOT NULL,
  key TEXT NOT NULL,
  set_seq INTEGER NOT NULL REFERENCES sets(seq) ON DELETE CASCADE,
  PRIMARY KEY (token_name, key)) WITHOUT ROWID;
)sql"},
};

// The last number must equal the row count: adding a step numbered 3 right after step 1 gives 3
// against 2 rows and does not compile.
static_assert(kMigrations.back().version == static_cast<int>(kMigrations.size()), "migrations are numbered 1, 2, ...");

// Rolls back the transaction a failed migration left open.
void roll_back(SqliteConnection& connection) {
  // SQLite ends the transaction itself after some errors, such as a full disk, and a ROLLBACK
  // would then fail. Its result is dropped so that the caller sees the error that started this.
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
}

}  // namespace

int known_schema_version() noexcept { return kMigrations.back().version; }

// The connection must not already be in a transaction, because SQLite refuses a BEGIN inside
// another.
std::optional<StoreError> migrate(SqliteConnection& connection) {
  // IMMEDIATE takes the write lock before the version is read. A second process opening the same
  // file waits here and then sees the first one's version, so it does not run the same steps
  // again.
  if (auto failed = connection.execute("BEGIN IMMEDIATE")) return failed;
  // The table has to exist before the query below can be prepared, which on a new database it
  // would not.
  if (auto failed = connection.execute(
          "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied TEXT NOT NULL)")) {
    roll_back(connection);
    return failed;
  }
  int version = 0;
  {
    // The aggregate gives one row even for an empty table, and coalesce makes that 0, so step()
    // needs a check for failure only. The enclosing block returns the statement before the
    // migrations run.
    Result<StatementUse, StoreError> highest = connection.use("SELECT coalesce(max(version), 0) FROM schema_migrations");
    if (!highest) {
      roll_back(connection);
      return std::move(highest.error());
    }
    Result<bool, StoreError> row = highest->step();
    if (!row) {
      roll_back(connection);
      return std::move(row.error());
    }
    version = static_cast<int>(highest->integer(0));
  }
  // A database at version 2 opened by a program that knows 1 stops here, before a schema step
  // runs.
  if (version > known_schema_version()) {
    roll_back(connection);
    return newer_schema_error(version, known_schema_version());
  }
  for (const Migration& migration : kMigrations) {
    // At version 0 the steps start from 1; at the newest version all are skipped and the COMMIT
    // below ends the transaction.
    if (migration.version <= version) continue;
    std::optional<StoreError> failed = connection.execute(migration.sql);
    // The version is recorded in the same transaction as its SQL, so neither can be kept without
    // the other.
    if (!failed) {
      Result<StatementUse, StoreError> record =
          connection.use("INSERT INTO schema_migrations(version, applied) VALUES (?1, ?2)");
      if (!record) {
        failed = std::move(record.error());
      } else {
        record->bind_int(1, migration.version);
        record->bind_text(2, utc_now());
        failed = record->run();
      }
    }
    // The rollback also undoes earlier steps of this run, so the database returns to the version
    // it was opened at.
    if (failed) {
      roll_back(connection);
      return migration_error(migration.version, std::move(*failed));
    }
  }
  // A COMMIT that fails can leave the transaction open, so it is rolled back too.
  if (auto failed = connection.execute("COMMIT")) {
    roll_back(connection);
    return failed;
  }
  return std::nullopt;
}

}  // namespace talvane::store
