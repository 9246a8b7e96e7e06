// One SQLite connection and its prepared statements, owned in C++.
//
// Every statement is prepared once per connection and kept: the service runs
// the same few statements thousands of times a second, and preparing costs as
// much as running a small one. A statement in use is borrowed (StatementUse),
// its values are only ever bound, never written into the SQL, and giving it
// back resets it and clears its bindings, so the next caller starts clean and
// no read transaction stays open behind a half-stepped statement.
//
// A connection is used by one thread at a time (the store hands them out);
// SQLite's own per-connection mutex is therefore left out.
//
// Example:
//   StatementUse find = connection.use("SELECT name FROM tokens WHERE digest = ?1").value();
//   find.bind_blob(1, digest);
//   if (Result<bool, StoreError> row = find.step(); row && *row) name = find.text(0);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/store.hpp"
#include "talvane/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace talvane::store {

/// The StoreError for SQLite's result `code` (busy → Unavailable, full → Full,
/// a unique constraint → Conflict), its message saying what was done.
[[nodiscard]] StoreError sqlite_error(int code, std::string_view doing, sqlite3* db);

/// A prepared statement borrowed from its connection; reset when dropped.
class StatementUse {
 public:
  StatementUse(sqlite3_stmt* statement, sqlite3* db) noexcept : statement_(statement), db_(db) {}
  StatementUse(StatementUse&& other) noexcept;
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse();

  /// Binds parameter `index` (from 1); text and blobs are copied.
  void bind_text(int index, std::string_view text) noexcept;
  void bind_blob(int index, std::string_view bytes) noexcept;
  void bind_int(int index, std::int64_t value) noexcept;
  void bind_null(int index) noexcept;

  /// Runs to the next row: true with a row to read, false at the end, or the failure.
  [[nodiscard]] Result<bool, StoreError> step();
  /// Runs a statement that gives no rows; the failure, or nothing.
  [[nodiscard]] std::optional<StoreError> run();

  /// Column `index` (from 0) of the current row; empty for NULL.
  [[nodiscard]] std::string text(int index) const;
  [[nodiscard]] std::int64_t integer(int index) const noexcept;
  [[nodiscard]] bool is_null(int index) const noexcept;

 private:
  sqlite3_stmt* statement_;
  sqlite3* db_;
};

/// An open database connection with its kept statements.
class SqliteConnection {
 public:
  /// Opens (creating when `create`) the database at `path` with the store's
  /// settings: WAL, synchronous=FULL, foreign keys, a busy wait of `busy_ms`.
  [[nodiscard]] static Result<std::unique_ptr<SqliteConnection>, StoreError> open(const std::string& path, bool create,
                                                                                  int busy_ms);
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  /// Runs `sql`, one or more statements without parameters (a migration, a
  /// transaction's BEGIN or COMMIT); the failure, or nothing.
  [[nodiscard]] std::optional<StoreError> execute(const char* sql);
  /// The statement `sql`, prepared on first use and kept; the failure of preparing it.
  [[nodiscard]] Result<StatementUse, StoreError> use(std::string_view sql);
  /// Whether the connection is inside a transaction.
  [[nodiscard]] bool in_transaction() const noexcept;
  /// The rowid of the last row inserted through this connection.
  [[nodiscard]] std::int64_t last_insert_rowid() const noexcept;
  /// How many rows the last INSERT, UPDATE or DELETE changed.
  [[nodiscard]] std::int64_t changes() const noexcept;

 private:
  explicit SqliteConnection(sqlite3* db) noexcept : db_(db) {}
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, FinalizeStatement>> statements_;
};

}  // namespace talvane::store
