// The connections of one store to its PostgreSQL database, shared by the
// threads that call the store.
//
// Connections are made when a call needs one and none is idle, up to the
// pool's size; a call that finds them all busy waits for one to come back,
// at most a couple of seconds, and is then answered Unavailable rather than
// left waiting. A connection that came back broken, or whose server closed it
// while it sat idle (a shutdown, a crash), is dropped, and the next call makes
// a new one: once the database is back, the store works again by itself.
#pragma once

#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "store/postgres_connection.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::store {

class PostgresPool;

/// A connection borrowed from the pool; given back (or dropped, when broken) at its end.
class PooledConnection {
 public:
  PooledConnection(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection) noexcept
      : pool_(&pool), connection_(std::move(connection)) {}
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  [[nodiscard]] PostgresConnection& operator*() const noexcept { return *connection_; }
  [[nodiscard]] PostgresConnection* operator->() const noexcept { return connection_.get(); }

 private:
  PostgresPool* pool_;
  std::unique_ptr<PostgresConnection> connection_;
};

/// Up to `size` connections to the database `connection` names.
class PostgresPool {
 public:
  PostgresPool(std::string connection, unsigned size) : connection_(std::move(connection)), size_(size == 0 ? 1 : size) {}
  PostgresPool(const PostgresPool&) = delete;
  PostgresPool& operator=(const PostgresPool&) = delete;

  /// A connection for one call, or Unavailable when none can be had soon.
  [[nodiscard]] Result<PooledConnection, StoreError> borrow() TALVANE_EXCLUDES(mutex_);

 private:
  friend class PooledConnection;
  void give_back(std::unique_ptr<PostgresConnection> connection) TALVANE_EXCLUDES(mutex_);

  const std::string connection_;
  const std::size_t size_;
  detail::Mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_ TALVANE_GUARDED_BY(mutex_);
  std::size_t open_ TALVANE_GUARDED_BY(mutex_) = 0;  ///< idle and borrowed
};

}  // namespace talvane::store
