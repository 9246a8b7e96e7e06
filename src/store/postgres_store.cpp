/*
 * Implements the Store interface on a PostgreSQL database. Each method hands a piece of work to
 * with_connection(), which borrows a pooled connection, runs the work on it and gives the
 * connection back when the work has returned. Statements on tokens, sessions and counts are
 * defined and decoded here, while those that read or write whole sets are passed on to the set row
 * functions. Failures travel back as StoreError values; a row that is not there is an empty
 * optional or false, not an error. open_postgres_store() brings the schema up to date before it
 * hands out a store, since the statements here rely on its tables.
 */
#include "store/postgres_store.hpp"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/postgres_connection.hpp"
#include "store/postgres_migrations.hpp"
#include "store/postgres_pool.hpp"
#include "store/postgres_set_rows.hpp"
#include "store/set_query_checks.hpp"
#include "store/utc_now.hpp"

namespace talvane::store {

namespace {

constexpr Statement kAddToken{"add_token", "INSERT INTO tokens(name, role, digest, created) VALUES ($1, $2, $3, $4)"};
// COLLATE "C" orders names by their bytes whatever the database's locale, so "Zoe" comes before
// "adam" on any server.
constexpr Statement kListTokens{"list_tokens", "SELECT name, role, created FROM tokens ORDER BY name COLLATE \"C\""};
// Its sessions go with it (ON DELETE CASCADE), in the same statement.
constexpr Statement kRevokeToken{"revoke_token", "DELETE FROM tokens WHERE name = $1"};
// The columns are the same, in the same order, as in kListTokens, because token_at() reads both
// results by position.
constexpr Statement kFindToken{"find_token", "SELECT name, role, created FROM tokens WHERE digest = $1"};
// Expired sessions are removed as new ones come, so the table holds only
// what could still be used. The session is kept only while its token exists.
constexpr Statement kAddSession{
    "add_session",
    "WITH expired AS (DELETE FROM sessions WHERE expires <= $5::bigint) "
    "INSERT INTO sessions(digest, token_name, csrf, expires) "
    "SELECT $1::bytea, name, $3::text, $4::bigint FROM tokens WHERE name = $2"};
// The join keeps a session only while its token exists.
constexpr Statement kFindSession{
    "find_session",
    "SELECT sessions.token_name, tokens.role, sessions.csrf, sessions.expires "
    "FROM sessions JOIN tokens ON tokens.name = sessions.token_name "
    "WHERE sessions.digest = $1 AND sessions.expires > $2"};
// A digest without a session deletes nothing, which end_session() reports as false.
constexpr Statement kEndSession{"end_session", "DELETE FROM sessions WHERE digest = $1"};
// GROUP BY gives no row for a verdict that no set has, so the caller cannot expect one row per
// known verdict.
constexpr Statement kCountByVerdict{"count_by_verdict", "SELECT verdict, count(*) FROM sets GROUP BY verdict"};
// UNION, unlike UNION ALL, drops duplicates: an object that several sets name, or one set in two
// roles, is listed once. The signature is optional, so its NULLs are filtered out and do not
// become a row of their own.
constexpr Statement kNamedObjects{
    "named_objects",
    "SELECT manifest_sha256 FROM sets UNION SELECT log_sha256 FROM sets UNION SELECT asset_sha256 FROM sets "
    "UNION SELECT signature_sha256 FROM sets WHERE signature_sha256 IS NOT NULL"};
// The sweep asks for few digests, the objects of abandoned uploads: one look
// each, all in one statement.
constexpr Statement kNamedAmong{
    "named_among",
    "SELECT digest FROM unnest($1::text[]) WITH ORDINALITY AS wanted(digest, position) "
    "WHERE EXISTS (SELECT 1 FROM sets WHERE manifest_sha256 = digest OR log_sha256 = digest "
    "OR asset_sha256 = digest OR signature_sha256 = digest) ORDER BY position"};
constexpr Statement kPing{"ping", "SELECT 1"};

// A foreign key that found no row: the session's token was revoked while the
// session was being kept.
constexpr const char* kForeignKeyViolation = "23503";

// Expects the columns name, role, created at positions 0, 1 and 2. A role text that role_named()
// does not know becomes a Failed error, so no token is ever returned with a guessed role.
[[nodiscard]] Result<TokenRecord, StoreError> token_at(const Rows& rows, int row) {
  const std::optional<Role> role = role_named(rows.text(row, 1));
  if (!role) return StoreError{StoreError::Kind::Failed, "a token has an unknown role: " + rows.text(row, 1)};
  return TokenRecord{rows.text(row, 0), *role, rows.text(row, 2)};
}

// Threads: each call borrows a connection of the pool for its one statement
// (or its few), so calls run side by side up to the pool's size, and the
// database orders what they write. Nothing of the store itself changes
// after it is made; the pool is thread-safe.
class PostgresStore final : public Store {
 public:
  // No connection is made here: the pool connects on the first borrow, and counts a size of 0 as
  // 1.
  PostgresStore(const std::string& connection, unsigned connections) : pool_(connection, connections) {}

  // The creation time is taken once, before the statement runs, so the record returned carries the
  // same text that was bound for the row.
  Result<TokenRecord, StoreError> add_token(const std::string& name, Role role, const SecretDigest& digest) override {
    TokenRecord token{name, role, utc_now()};
    return with_connection([&](PostgresConnection& connection) -> Result<TokenRecord, StoreError> {
      Result<Rows, StoreError> inserted =
          connection.run(kAddToken, Params().text(name).text(role_name(role)).bytes(digest).text(token.created));
      if (!inserted) {
        // Only a Conflict gets a new message, one that names the token; other failures keep the
        // message and kind they came with.
        StoreError failure = std::move(inserted.error());
        if (failure.kind == StoreError::Kind::Conflict) failure.message = "a token named " + name + " exists";
        return failure;
      }
      return token;
    });
  }

  // One row with an unknown role fails the whole listing; no shortened list is returned.
  Result<std::vector<TokenRecord>, StoreError> list_tokens() override {
    return with_connection([](PostgresConnection& connection) -> Result<std::vector<TokenRecord>, StoreError> {
      Result<Rows, StoreError> rows = connection.run(kListTokens, Params());
      if (!rows) return std::move(rows.error());
      std::vector<TokenRecord> tokens;
      for (int row = 0; row < rows->count(); ++row) {
        Result<TokenRecord, StoreError> token = token_at(*rows, row);
        if (!token) return std::move(token.error());
        tokens.push_back(std::move(*token));
      }
      return tokens;
    });
  }

  Result<bool, StoreError> revoke_token(const std::string& name) override {
    return with_connection([&](PostgresConnection& connection) -> Result<bool, StoreError> {
      Result<Rows, StoreError> removed = connection.run(kRevokeToken, Params().text(name));
      if (!removed) return std::move(removed.error());
      return removed->affected() > 0;
    });
  }

  Result<std::optional<TokenRecord>, StoreError> find_token(const SecretDigest& digest) override {
    return with_connection([&](PostgresConnection& connection) -> Result<std::optional<TokenRecord>, StoreError> {
      Result<Rows, StoreError> rows = connection.run(kFindToken, Params().bytes(digest));
      if (!rows) return std::move(rows.error());
      if (rows->count() == 0) return std::optional<TokenRecord>();
      Result<TokenRecord, StoreError> token = token_at(*rows, 0);
      if (!token) return std::move(token.error());
      return std::optional<TokenRecord>(std::move(*token));
    });
  }

  // The parameters must follow the statement's numbering: $4 is the session's expiry and $5 the
  // present time, both compared as seconds of the system clock. True means the session was kept,
  // false that its token does not exist.
  Result<bool, StoreError> add_session(const SecretDigest& digest, const SessionRecord& session) override {
    return with_connection([&](PostgresConnection& connection) -> Result<bool, StoreError> {
      Result<Rows, StoreError> inserted = connection.run(
          kAddSession, Params()
                           .bytes(digest)
                           .text(session.token_name)
                           .text(session.csrf_token)
                           .integer(session.expires)
                           .integer(static_cast<std::int64_t>(std::time(nullptr))));
      if (!inserted) {
        // The SQLSTATE belongs to the connection, so it is read here, while the connection is
        // still borrowed. A token revoked during the insert thus gives the same false as one that
        // was already gone.
        if (connection.last_sqlstate() == kForeignKeyViolation) return false;
        return std::move(inserted.error());
      }
      // The count is that of the outer INSERT; PostgreSQL leaves out the rows the WITH part
      // deleted. It is 0 when the SELECT found no token of that name, even if expired sessions
      // were removed.
      return inserted->affected() > 0;
    });
  }

  // A session counts only while its expiry is greater than `now`: one that expires at 1000 is
  // found at 999 and no longer at 1000. The role is read from the token's row at each lookup, not
  // from the session.
  Result<std::optional<SessionRecord>, StoreError> find_session(const SecretDigest& digest,
                                                                std::int64_t now) override {
    return with_connection([&](PostgresConnection& connection) -> Result<std::optional<SessionRecord>, StoreError> {
      Result<Rows, StoreError> rows = connection.run(kFindSession, Params().bytes(digest).integer(now));
      if (!rows) return std::move(rows.error());
      if (rows->count() == 0) return std::optional<SessionRecord>();
      const std::optional<Role> role = role_named(rows->text(0, 1));
      if (!role) return StoreError{StoreError::Kind::Failed, "a token has an unknown role: " + rows->text(0, 1)};
      return std::optional<SessionRecord>(
          SessionRecord{rows->text(0, 0), *role, rows->text(0, 2), rows->integer(0, 3)});
    });
  }

  Result<bool, StoreError> end_session(const SecretDigest& digest) override {
    return with_connection([&](PostgresConnection& connection) -> Result<bool, StoreError> {
      Result<Rows, StoreError> removed = connection.run(kEndSession, Params().bytes(digest));
      if (!removed) return std::move(removed.error());
      return removed->affected() > 0;
    });
  }

  // The bool is false when the token had already kept a set under the same idempotency key; the
  // record is then that earlier set. This may take a second statement, which runs on the same
  // borrowed connection.
  Result<std::pair<SetRecord, bool>, StoreError> add_set(const NewSet& set) override {
    return with_connection([&](PostgresConnection& connection) { return insert_postgres_set(connection, set); });
  }

  Result<std::optional<SetRecord>, StoreError> find_idempotent(const std::string& token_name,
                                                               const std::string& key) override {
    return with_connection([&](PostgresConnection& connection) {
      return read_postgres_idempotent_set(connection, token_name, key);
    });
  }

  Result<std::optional<SetRecord>, StoreError> find_set(const std::string& id) override {
    return with_connection([&](PostgresConnection& connection) { return read_postgres_set(connection, id); });
  }

  Result<bool, StoreError> add_verification(const std::string& id, const VerificationRecord& verification) override {
    return with_connection([&](PostgresConnection& connection) {
      return insert_postgres_verification(connection, id, verification);
    });
  }

  Result<SetPage, StoreError> list_sets(const SetQuery& query) override {
    return with_connection([&](PostgresConnection& connection) { return read_postgres_set_page(connection, query); });
  }

  Result<std::vector<std::pair<std::string, std::uint64_t>>, StoreError> count_by_verdict() override {
    using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
    return with_connection([](PostgresConnection& connection) -> Result<Counts, StoreError> {
      Result<Rows, StoreError> rows = connection.run(kCountByVerdict, Params());
      if (!rows) return std::move(rows.error());
      // The rows are added onto the list from empty_verdict_counts(), because the query is silent
      // about verdicts that have no sets.
      Counts counts = empty_verdict_counts();
      for (int row = 0; row < rows->count(); ++row) {
        count_verdict(counts, rows->text(row, 0), static_cast<std::uint64_t>(rows->integer(row, 1)));
      }
      return counts;
    });
  }

  Result<std::vector<std::string>, StoreError> named_objects() override {
    return with_connection([](PostgresConnection& connection) { return first_column(connection.run(kNamedObjects, Params())); });
  }

  // The answer keeps the order asked, by way of WITH ORDINALITY, and leaves out digests no set
  // names: asked for c, a, b when only a and c are named, it gives c, a. A digest asked for twice
  // is answered twice, and an empty list gives an empty answer.
  Result<std::vector<std::string>, StoreError> named_among(const std::vector<std::string>& digests) override {
    return with_connection([&](PostgresConnection& connection) {
      return first_column(connection.run(kNamedAmong, Params().text_array(digests)));
    });
  }

  // The ping goes through the pool like other calls, so false can also mean that no connection
  // came free within the pool's wait, not only that the database did not answer.
  bool reachable() override {
    return with_connection([](PostgresConnection& connection) -> Result<bool, StoreError> {
             Result<Rows, StoreError> answered = connection.run(kPing, Params());
             if (!answered) return std::move(answered.error());
             return true;
           })
        .ok();
  }

 private:
  // Takes the whole Result so that a statement's outcome can be passed straight in, its error
  // included. It reads column 0 as text, so the statement must not give NULL there.
  [[nodiscard]] static Result<std::vector<std::string>, StoreError> first_column(const Result<Rows, StoreError>& rows) {
    if (!rows) return rows.error();
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(rows->count()));
    for (int row = 0; row < rows->count(); ++row) values.push_back(rows->text(row, 0));
    return values;
  }

  // Runs `work` on a connection borrowed from the pool.
  template <class Work>
  auto with_connection(Work&& work) -> decltype(work(std::declval<PostgresConnection&>())) {
    // The borrowed connection lives until this function returns, so `work` must return values that
    // own their data, with no reference to the connection. It must not call another method of the
    // store either: that would borrow a second connection while holding the first, and with a pool
    // of one it would wait in vain and end as Unavailable.
    Result<PooledConnection, StoreError> connection = pool_.borrow();
    // A failed borrow is returned as the work's own result type, so `work` has to return a Result
    // whose error is StoreError.
    if (!connection) return std::move(connection.error());
    return work(**connection);
  }

  PostgresPool pool_;
};

}  // namespace

Result<std::unique_ptr<Store>, StoreError> open_postgres_store(const std::string& connection, unsigned connections) {
  // Making the store does not touch the database, so it can come before the migration; if that
  // fails, the store is destroyed unused.
  auto store = std::make_unique<PostgresStore>(connection, connections);
  {
    // The migration has a connection of its own, outside the pool, and the inner block closes it
    // before the store is handed out. It therefore takes none of the pool's places.
    Result<std::unique_ptr<PostgresConnection>, StoreError> migrating = PostgresConnection::connect(connection);
    if (!migrating) return std::move(migrating.error());
    if (auto failed = migrate_postgres(**migrating)) return std::move(*failed);
  }
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace talvane::store
