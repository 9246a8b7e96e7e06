// One PostgreSQL connection through libpq, owned in C++, with the statements
// it has prepared.
//
// Every value travels as a bound parameter (Params), never inside the SQL
// text: text and numbers in libpq's text form, raw digests in binary form.
// A statement named once (Statement) is prepared on a connection at its
// first use there and then only executed, one round trip each.
//
// A failure is a StoreError: the server unreachable, shutting down, out of
// connections or past the statement's time is Unavailable, a full disk Full,
// a unique violation Conflict, anything else Failed with the server's
// message. A connection that failed for want of the server (or whose server
// went away while it was idle) is broken() and is never used again.
//
// A connection is used by one thread at a time (the pool hands them out).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/store.hpp"
#include "talvane/result.hpp"

struct pg_conn;
struct pg_result;

namespace talvane::store {

/// The kind of failure a statement's SQLSTATE (empty when no server answered)
/// means, given whether the connection itself is lost.
[[nodiscard]] StoreError::Kind postgres_error_kind(const std::string& sqlstate, bool connection_bad);

/// The values of a statement's parameters $1, $2, ... in order.
class Params {
 public:
  Params& text(std::string_view value);
  Params& integer(std::int64_t value);
  /// Raw bytes, for a bytea parameter (a digest).
  Params& bytes(std::string_view value);
  Params& null();
  /// A text[] parameter holding `values`.
  Params& text_array(const std::vector<std::string>& values);

  [[nodiscard]] int count() const noexcept { return static_cast<int>(values_.size()); }
  [[nodiscard]] std::vector<const char*> pointers() const;
  [[nodiscard]] const std::vector<int>& lengths() const noexcept { return lengths_; }
  [[nodiscard]] const std::vector<int>& formats() const noexcept { return formats_; }
  /// Whether a text value held a NUL byte, which PostgreSQL's text cannot.
  [[nodiscard]] bool holds_nul() const noexcept { return holds_nul_; }

 private:
  Params& add(std::string value, bool binary);

  bool holds_nul_ = false;
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

/// A statement prepared under `name` on each connection at its first use.
struct Statement {
  const char* name;
  const char* sql;
};

/// The rows a statement gave, read as text.
class Rows {
 public:
  explicit Rows(pg_result* result) noexcept : result_(result) {}

  [[nodiscard]] int count() const noexcept;
  /// Column `column` (from 0) of row `row`; empty for NULL.
  [[nodiscard]] std::string text(int row, int column) const;
  /// The same as a number (0 for NULL or a malformed one).
  [[nodiscard]] std::int64_t integer(int row, int column) const noexcept;
  [[nodiscard]] bool is_null(int row, int column) const noexcept;
  /// The elements of a text[] column (a NULL element is read as empty).
  [[nodiscard]] std::vector<std::string> text_array(int row, int column) const;
  /// The number of rows an INSERT, UPDATE or DELETE touched.
  [[nodiscard]] std::uint64_t affected() const noexcept;

 private:
  struct Clear {
    void operator()(pg_result* result) const noexcept;
  };
  std::unique_ptr<pg_result, Clear> result_;
};

/// An open connection with the statements it has prepared.
class PostgresConnection {
 public:
  /// Connects to the database `connection` names (a libpq string or URI),
  /// waiting at most a couple of seconds unless the string says otherwise,
  /// and sets the session's statement and lock timeouts.
  [[nodiscard]] static Result<std::unique_ptr<PostgresConnection>, StoreError> connect(const std::string& connection);
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;
  ~PostgresConnection();

  /// Runs `sql` without parameters (several statements allowed: a migration, BEGIN, COMMIT).
  [[nodiscard]] Result<Rows, StoreError> execute(const char* sql);
  /// Runs `sql` once with `params` (a statement put together from fixed parts).
  [[nodiscard]] Result<Rows, StoreError> run(const std::string& sql, const Params& params);
  /// Runs `statement`, preparing it first on this connection if it is new here.
  [[nodiscard]] Result<Rows, StoreError> run(const Statement& statement, const Params& params);

  /// The SQLSTATE of the last failure, empty when there was none or no server answered.
  [[nodiscard]] const std::string& last_sqlstate() const noexcept { return last_sqlstate_; }
  /// Whether the connection can be used no more: its server went away or failed it.
  [[nodiscard]] bool broken() const noexcept;
  /// Checks, without waiting, that an idle connection's server is still there:
  /// a server that shut down or crashed closed the socket meanwhile.
  [[nodiscard]] bool still_open();
  /// Whether a transaction is open (a failed call's is rolled back before reuse).
  [[nodiscard]] bool in_transaction() const noexcept;

 private:
  explicit PostgresConnection(pg_conn* connection) noexcept : connection_(connection) {}
  [[nodiscard]] Result<Rows, StoreError> outcome(pg_result* result, std::string_view doing);

  pg_conn* connection_;
  std::unordered_set<std::string> prepared_;
  std::string last_sqlstate_;
  bool failed_connection_ = false;
};

}  // namespace talvane::store
