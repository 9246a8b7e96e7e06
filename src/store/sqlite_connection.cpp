/*
 * Wraps SQLite's C calls so that handles are released by destructors and failures come back as
 * StoreError. SqliteConnection::use prepares or finds a statement and lends it as a StatementUse;
 * the caller binds, steps and reads columns, and dropping the loan makes the statement ready for
 * the next use. Result codes are turned into errors by sqlite_error. A StatementUse must not
 * outlive its connection, which finalizes the statement.
 */
#include "store/sqlite_connection.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace talvane::store {

StoreError sqlite_error(int code, std::string_view doing, sqlite3* db) {
  StoreError error;
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // is 10, SQLITE_IOERR.
  switch (code & 0xff) {
    // The wait for another writer ran out, or the file cannot be reached.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
      error.kind = StoreError::Kind::Unavailable;
      break;
    case SQLITE_FULL:
      error.kind = StoreError::Kind::Full;
      break;
    case SQLITE_CONSTRAINT:
      // The full code is compared here, because the primary code alone does not tell a duplicate
      // from a broken foreign key, NOT NULL or CHECK rule.
      error.kind = (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
                       ? StoreError::Kind::Conflict
                       : StoreError::Kind::Failed;
      break;
    default:
      error.kind = StoreError::Kind::Failed;
      break;
  }
  error.message = std::string(doing) + ": ";
  // The connection's message belongs to its last call, which is this one's
  // only when the code came from it; otherwise the code's own text.
  error.message += (db != nullptr && sqlite3_extended_errcode(db) == code) ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return error;
}

// The moved-from object is left with null, so its destructor does nothing and the statement is
// reset once, by the new holder.
StatementUse::StatementUse(StatementUse&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

StatementUse::~StatementUse() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void StatementUse::bind_text(int index, std::string_view text) noexcept {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may bind temporaries
  // that are gone before step().
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void StatementUse::bind_blob(int index, std::string_view bytes) noexcept {
  sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void StatementUse::bind_int(int index, std::int64_t value) noexcept { sqlite3_bind_int64(statement_, index, value); }

void StatementUse::bind_null(int index) noexcept { sqlite3_bind_null(statement_, index); }

Result<bool, StoreError> StatementUse::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_extended_errcode(db_), "running a statement", db_);
}

std::optional<StoreError> StatementUse::run() {
  Result<bool, StoreError> stepped = step();
  // A row, if the statement gives one, counts as success and is not read.
  if (!stepped) return std::move(stepped.error());
  return std::nullopt;
}

std::string StatementUse::text(int index) const {
  // The pointer is fetched before the size, the order SQLite advises. Using the size keeps NUL
  // bytes inside the value, and a null pointer covers both NULL and a zero-length blob.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
  const int size = sqlite3_column_bytes(statement_, index);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

std::int64_t StatementUse::integer(int index) const noexcept { return sqlite3_column_int64(statement_, index); }

bool StatementUse::is_null(int index) const noexcept { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

void SqliteConnection::FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Result<std::unique_ptr<SqliteConnection>, StoreError> SqliteConnection::open(const std::string& path, bool create,
                                                                             int busy_ms) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Even a failed open gives a handle (for its message) that must be closed.
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  // The error copies the handle's message before `connection` goes out of scope and closes the
  // handle.
  if (code != SQLITE_OK) return sqlite_error(code, "opening the database " + path, db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_ms);
  // WAL: readers never wait for the writer. synchronous=FULL: the log is
  // synced at every commit, so a committed row survives a power cut.
  if (auto failed = connection->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;")) {
    return std::move(*failed);
  }
  return connection;
}

SqliteConnection::~SqliteConnection() {
  // Statements are finalized before the close. Left to the member's own destructor, they would
  // outlast sqlite3_close_v2, which would then put off the real close.
  statements_.clear();
  sqlite3_close_v2(db_);
}

std::optional<StoreError> SqliteConnection::execute(const char* sql) {
  // sqlite3_exec stops at the first failing statement. What ran before it stays in effect unless a
  // surrounding transaction is rolled back.
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return sqlite_error(sqlite3_extended_errcode(db_), "running the database's statements", db_);
  return std::nullopt;
}

Result<StatementUse, StoreError> SqliteConnection::use(std::string_view sql) {
  // The SQL text is the key, so two loans of the same text share one statement. Drop the first
  // before asking again, or the second will rebind and step it underneath the first.
  auto kept = statements_.find(std::string(sql));
  if (kept == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &statement, nullptr);
    if (code != SQLITE_OK) return sqlite_error(sqlite3_extended_errcode(db_), "preparing a statement", db_);
    kept = statements_.emplace(std::string(sql), std::unique_ptr<sqlite3_stmt, FinalizeStatement>(statement)).first;
  }
  return StatementUse(kept->second.get(), db_);
}

// Autocommit is off from BEGIN until COMMIT or a rollback, including one SQLite makes itself after
// an error.
bool SqliteConnection::in_transaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t SqliteConnection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

std::int64_t SqliteConnection::changes() const noexcept { return sqlite3_changes64(db_); }

}  // namespace talvane::store
