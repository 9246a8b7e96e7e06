#include "store/sqlite_store.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite_connection.hpp"
#include "store/sqlite_migrations.hpp"
#include "store/set_query_checks.hpp"
#include "store/sqlite_set_rows.hpp"
#include "store/utc_now.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::store {

namespace {

// How long a call waits for another writer (another process on the same
// database: `talvane serve token add` beside a running service) before the
// store answers Unavailable.
constexpr int kBusyMilliseconds = 5000;
// Idle read connections kept for the next readers; more are opened when more
// threads read at once, and closed when they come back to a full pool.
constexpr std::size_t kIdleReaders = 8;
// The most sets one grouped commit takes; the rest wait for the next.
constexpr std::size_t kMostSetsPerCommit = 256;

// Connections the store no longer needs are closed, outside any lock.
using Connection = std::unique_ptr<SqliteConnection>;

// Rolls back what a failed call left of its transaction.
void roll_back(SqliteConnection& connection) {
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
}

// Runs `work(connection)` inside one write transaction (BEGIN IMMEDIATE, so
// that it waits for another writer at its start rather than failing halfway)
// and commits; its value, or the failure after a rollback.
template <class Work>
auto in_write_transaction(SqliteConnection& connection, Work&& work) -> decltype(work(connection)) {
  if (auto failed = connection.execute("BEGIN IMMEDIATE")) return std::move(*failed);
  auto result = work(connection);
  if (!result) {
    roll_back(connection);
    return result;
  }
  if (auto failed = connection.execute("COMMIT")) {
    roll_back(connection);
    return std::move(*failed);
  }
  return result;
}

// The same for reads that take several statements: one snapshot for all.
template <class Work>
auto in_read_transaction(SqliteConnection& connection, Work&& work) -> decltype(work(connection)) {
  if (auto failed = connection.execute("BEGIN")) return std::move(*failed);
  auto result = work(connection);
  (void)connection.execute("COMMIT");
  roll_back(connection);
  return result;
}

// One add_set call waiting for the grouped commit that keeps it.
struct PendingSet {
  const NewSet* set;
  std::optional<Result<std::pair<SetRecord, bool>, StoreError>> outcome;
};

// Threads: every write goes through the one writer connection, under
// writer_mutex_ (SQLite lets one writer in at a time anyway; waiting on a
// mutex is cheaper than on its file lock). Reads take a connection of their
// own from a pool, so in WAL mode they run beside the writer and each other.
//
// Sets are kept by grouped commits: a commit's cost is mostly the sync of
// the log, the same for one set or a hundred. A thread that adds a set puts
// it in the queue; when no commit is running, the first waiting thread takes
// everything queued, keeps each set under a savepoint of one transaction
// (one set's failure does not undo the others), commits once, and hands each
// waiting thread its outcome. Every outcome is given only after the commit
// that made it durable.
class SqliteStore final : public Store {
 public:
  SqliteStore(std::string path, Connection writer) : path_(std::move(path)), writer_(std::move(writer)) {}

  Result<TokenRecord, StoreError> add_token(const std::string& name, Role role, const SecretDigest& digest) override {
    TokenRecord token{name, role, utc_now()};
    return write([&](SqliteConnection& connection) -> Result<TokenRecord, StoreError> {
      Result<StatementUse, StoreError> insert =
          connection.use("INSERT INTO tokens(name, role, digest, created) VALUES (?1, ?2, ?3, ?4)");
      if (!insert) return std::move(insert.error());
      insert->bind_text(1, token.name);
      insert->bind_text(2, role_name(token.role));
      insert->bind_blob(3, digest);
      insert->bind_text(4, token.created);
      if (auto failed = insert->run()) {
        if (failed->kind == StoreError::Kind::Conflict) failed->message = "a token named " + name + " exists";
        return std::move(*failed);
      }
      return token;
    });
  }

  Result<std::vector<TokenRecord>, StoreError> list_tokens() override {
    return read([](SqliteConnection& connection) -> Result<std::vector<TokenRecord>, StoreError> {
      Result<StatementUse, StoreError> select = connection.use("SELECT name, role, created FROM tokens ORDER BY name");
      if (!select) return std::move(select.error());
      std::vector<TokenRecord> tokens;
      for (;;) {
        Result<bool, StoreError> row = select->step();
        if (!row) return std::move(row.error());
        if (!*row) return tokens;
        tokens.push_back(token_of(*select));
      }
    });
  }

  Result<bool, StoreError> revoke_token(const std::string& name) override {
    return write([&](SqliteConnection& connection) -> Result<bool, StoreError> {
      // Its sessions go with it (ON DELETE CASCADE), in the same transaction.
      Result<StatementUse, StoreError> remove = connection.use("DELETE FROM tokens WHERE name = ?1");
      if (!remove) return std::move(remove.error());
      remove->bind_text(1, name);
      if (auto failed = remove->run()) return std::move(*failed);
      return connection.changes() > 0;
    });
  }

  Result<std::optional<TokenRecord>, StoreError> find_token(const SecretDigest& digest) override {
    return read([&](SqliteConnection& connection) -> Result<std::optional<TokenRecord>, StoreError> {
      Result<StatementUse, StoreError> select =
          connection.use("SELECT name, role, created FROM tokens WHERE digest = ?1");
      if (!select) return std::move(select.error());
      select->bind_blob(1, digest);
      Result<bool, StoreError> row = select->step();
      if (!row) return std::move(row.error());
      if (!*row) return std::optional<TokenRecord>();
      return std::optional<TokenRecord>(token_of(*select));
    });
  }

  Result<bool, StoreError> add_session(const SecretDigest& digest, const SessionRecord& session) override {
    return write([&](SqliteConnection& connection) -> Result<bool, StoreError> {
      {
        // Expired sessions are removed as new ones come, so the table holds
        // only what could still be used.
        Result<StatementUse, StoreError> expired = connection.use("DELETE FROM sessions WHERE expires <= ?1");
        if (!expired) return std::move(expired.error());
        expired->bind_int(1, static_cast<std::int64_t>(std::time(nullptr)));
        if (auto failed = expired->run()) return std::move(*failed);
      }
      Result<StatementUse, StoreError> insert = connection.use(
          "INSERT INTO sessions(digest, token_name, csrf, expires) "
          "SELECT ?1, name, ?3, ?4 FROM tokens WHERE name = ?2");
      if (!insert) return std::move(insert.error());
      insert->bind_blob(1, digest);
      insert->bind_text(2, session.token_name);
      insert->bind_text(3, session.csrf_token);
      insert->bind_int(4, session.expires);
      if (auto failed = insert->run()) return std::move(*failed);
      return connection.changes() > 0;
    });
  }

  Result<std::optional<SessionRecord>, StoreError> find_session(const SecretDigest& digest,
                                                                std::int64_t now) override {
    return read([&](SqliteConnection& connection) -> Result<std::optional<SessionRecord>, StoreError> {
      // The join keeps a session only while its token exists.
      Result<StatementUse, StoreError> select = connection.use(
          "SELECT sessions.token_name, tokens.role, sessions.csrf, sessions.expires "
          "FROM sessions JOIN tokens ON tokens.name = sessions.token_name "
          "WHERE sessions.digest = ?1 AND sessions.expires > ?2");
      if (!select) return std::move(select.error());
      select->bind_blob(1, digest);
      select->bind_int(2, now);
      Result<bool, StoreError> row = select->step();
      if (!row) return std::move(row.error());
      if (!*row) return std::optional<SessionRecord>();
      const std::optional<Role> role = role_named(select->text(1));
      if (!role) return StoreError{StoreError::Kind::Failed, "a token has an unknown role: " + select->text(1)};
      return std::optional<SessionRecord>(
          SessionRecord{select->text(0), *role, select->text(2), select->integer(3)});
    });
  }

  Result<bool, StoreError> end_session(const SecretDigest& digest) override {
    return write([&](SqliteConnection& connection) -> Result<bool, StoreError> {
      Result<StatementUse, StoreError> remove = connection.use("DELETE FROM sessions WHERE digest = ?1");
      if (!remove) return std::move(remove.error());
      remove->bind_blob(1, digest);
      if (auto failed = remove->run()) return std::move(*failed);
      return connection.changes() > 0;
    });
  }

  Result<std::pair<SetRecord, bool>, StoreError> add_set(const NewSet& set) override {
    PendingSet mine{&set, std::nullopt};
    detail::MutexLock lock(queue_mutex_);
    waiting_.push_back(&mine);
    for (;;) {
      lock.wait(queue_changed_,
                [&]() TALVANE_REQUIRES(queue_mutex_) { return mine.outcome.has_value() || !committing_; });
      if (mine.outcome) return std::move(*mine.outcome);
      // No commit is running and this set is still queued: this thread
      // commits for the sets queued first (its own among them, unless the
      // queue is longer than one commit takes; then it goes round again).
      committing_ = true;
      const auto taken = static_cast<std::ptrdiff_t>(std::min(waiting_.size(), kMostSetsPerCommit));
      std::vector<PendingSet*> batch(waiting_.begin(), waiting_.begin() + taken);
      waiting_.erase(waiting_.begin(), waiting_.begin() + taken);
      lock.unlock();
      std::vector<Result<std::pair<SetRecord, bool>, StoreError>> outcomes = commit_sets(batch);
      lock.lock();
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->outcome.emplace(std::move(outcomes[i]));
      committing_ = false;
      queue_changed_.notify_all();
    }
  }

  Result<std::optional<SetRecord>, StoreError> find_idempotent(const std::string& token_name,
                                                               const std::string& key) override {
    return read([&](SqliteConnection& connection) {
      return in_read_transaction(connection, [&](SqliteConnection& in) { return read_idempotent_set(in, token_name, key); });
    });
  }

  Result<std::optional<SetRecord>, StoreError> find_set(const std::string& id) override {
    return read([&](SqliteConnection& connection) {
      return in_read_transaction(connection, [&](SqliteConnection& in) { return read_set(in, id); });
    });
  }

  Result<bool, StoreError> add_verification(const std::string& id, const VerificationRecord& verification) override {
    return write([&](SqliteConnection& connection) { return insert_verification(connection, id, verification); });
  }

  Result<SetPage, StoreError> list_sets(const SetQuery& query) override {
    return read([&](SqliteConnection& connection) {
      return in_read_transaction(connection, [&](SqliteConnection& in) { return read_set_page(in, query); });
    });
  }

  Result<std::vector<std::pair<std::string, std::uint64_t>>, StoreError> count_by_verdict() override {
    using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
    return read([](SqliteConnection& connection) -> Result<Counts, StoreError> {
      Counts counts = empty_verdict_counts();
      Result<StatementUse, StoreError> select = connection.use("SELECT verdict, count(*) FROM sets GROUP BY verdict");
      if (!select) return std::move(select.error());
      for (;;) {
        Result<bool, StoreError> row = select->step();
        if (!row) return std::move(row.error());
        if (!*row) return counts;
        count_verdict(counts, select->text(0), static_cast<std::uint64_t>(select->integer(1)));
      }
    });
  }

  Result<std::vector<std::string>, StoreError> named_objects() override {
    return read([](SqliteConnection& connection) -> Result<std::vector<std::string>, StoreError> {
      Result<StatementUse, StoreError> select = connection.use(
          "SELECT manifest_sha256 FROM sets UNION SELECT log_sha256 FROM sets UNION SELECT asset_sha256 FROM sets "
          "UNION SELECT signature_sha256 FROM sets WHERE signature_sha256 IS NOT NULL");
      if (!select) return std::move(select.error());
      std::vector<std::string> named;
      for (;;) {
        Result<bool, StoreError> row = select->step();
        if (!row) return std::move(row.error());
        if (!*row) return named;
        named.push_back(select->text(0));
      }
    });
  }

  Result<std::vector<std::string>, StoreError> named_among(const std::vector<std::string>& digests) override {
    return read([&](SqliteConnection& connection) -> Result<std::vector<std::string>, StoreError> {
      // The sweep asks for few digests, the objects of abandoned uploads: one
      // look each is cheaper than an index on every digest column.
      std::vector<std::string> named;
      for (const std::string& digest : digests) {
        Result<StatementUse, StoreError> select = connection.use(
            "SELECT 1 FROM sets WHERE manifest_sha256 = ?1 OR log_sha256 = ?1 OR asset_sha256 = ?1 "
            "OR signature_sha256 = ?1 LIMIT 1");
        if (!select) return std::move(select.error());
        select->bind_text(1, digest);
        Result<bool, StoreError> row = select->step();
        if (!row) return std::move(row.error());
        if (*row) named.push_back(digest);
      }
      return named;
    });
  }

  bool reachable() override {
    Result<int, StoreError> answered = read([](SqliteConnection& connection) -> Result<int, StoreError> {
      Result<StatementUse, StoreError> select = connection.use("SELECT count(*) FROM schema_migrations");
      if (!select) return std::move(select.error());
      Result<bool, StoreError> row = select->step();
      if (!row) return std::move(row.error());
      return 1;
    });
    return answered.ok();
  }

 private:
  [[nodiscard]] static TokenRecord token_of(const StatementUse& row) {
    return TokenRecord{row.text(0), role_named(row.text(1)).value_or(Role::Submit), row.text(2)};
  }

  // Runs `work` in one transaction on the writer connection.
  template <class Work>
  TALVANE_EXCLUDES(writer_mutex_) auto write(Work&& work) -> decltype(work(std::declval<SqliteConnection&>())) {
    detail::MutexLock lock(writer_mutex_);
    return in_write_transaction(*writer_, std::forward<Work>(work));
  }

  // Runs `work` on a read connection of the pool.
  template <class Work>
  TALVANE_EXCLUDES(readers_mutex_) auto read(Work&& work) -> decltype(work(std::declval<SqliteConnection&>())) {
    Result<Connection, StoreError> connection = take_reader();
    if (!connection) return std::move(connection.error());
    auto result = work(**connection);
    give_back_reader(std::move(*connection));
    return result;
  }

  [[nodiscard]] Result<Connection, StoreError> take_reader() TALVANE_EXCLUDES(readers_mutex_) {
    {
      detail::MutexLock lock(readers_mutex_);
      if (!idle_readers_.empty()) {
        Connection connection = std::move(idle_readers_.back());
        idle_readers_.pop_back();
        return connection;
      }
    }
    return SqliteConnection::open(path_, false, kBusyMilliseconds);
  }

  void give_back_reader(Connection connection) TALVANE_EXCLUDES(readers_mutex_) {
    roll_back(*connection);
    detail::MutexLock lock(readers_mutex_);
    if (idle_readers_.size() < kIdleReaders) idle_readers_.push_back(std::move(connection));
  }

  // Keeps the sets of `batch` in one transaction; each one's outcome, in order.
  [[nodiscard]] std::vector<Result<std::pair<SetRecord, bool>, StoreError>> commit_sets(
      const std::vector<PendingSet*>& batch) TALVANE_EXCLUDES(writer_mutex_) {
    std::vector<Result<std::pair<SetRecord, bool>, StoreError>> outcomes;
    outcomes.reserve(batch.size());
    detail::MutexLock lock(writer_mutex_);
    SqliteConnection& connection = *writer_;
    const auto all_failed = [&](const StoreError& error) {
      outcomes.clear();
      for (std::size_t i = 0; i < batch.size(); ++i) outcomes.emplace_back(error);
      return std::move(outcomes);
    };
    if (auto failed = connection.execute("BEGIN IMMEDIATE")) return all_failed(*failed);
    for (const PendingSet* pending : batch) {
      // A savepoint per set: one set's failure undoes only its own rows.
      if (auto failed = connection.execute("SAVEPOINT one_set")) {
        roll_back(connection);
        return all_failed(*failed);
      }
      Result<std::pair<SetRecord, bool>, StoreError> kept = insert_set(connection, *pending->set);
      if (!kept) (void)connection.execute("ROLLBACK TO one_set");
      if (auto failed = connection.execute("RELEASE one_set")) {
        roll_back(connection);
        return all_failed(*failed);
      }
      outcomes.push_back(std::move(kept));
    }
    if (auto failed = connection.execute("COMMIT")) {
      roll_back(connection);
      return all_failed(*failed);
    }
    return outcomes;
  }

  const std::string path_;
  detail::Mutex writer_mutex_;
  Connection writer_ TALVANE_PT_GUARDED_BY(writer_mutex_);
  detail::Mutex readers_mutex_;
  std::vector<Connection> idle_readers_ TALVANE_GUARDED_BY(readers_mutex_);
  detail::Mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::vector<PendingSet*> waiting_ TALVANE_GUARDED_BY(queue_mutex_);
  bool committing_ TALVANE_GUARDED_BY(queue_mutex_) = false;
};

}  // namespace

Result<std::unique_ptr<Store>, StoreError> open_sqlite_store(const std::string& path) {
  Result<std::unique_ptr<SqliteConnection>, StoreError> writer = SqliteConnection::open(path, true, kBusyMilliseconds);
  if (!writer) return std::move(writer.error());
  if (auto failed = migrate(**writer)) return std::move(*failed);
  return std::unique_ptr<Store>(std::make_unique<SqliteStore>(path, std::move(*writer)));
}

}  // namespace talvane::store
