#include "store/postgres_pool.hpp"

#include <chrono>
#include <utility>

namespace talvane::store {

namespace {

// How long a call waits for a busy pool to free a connection.
constexpr std::chrono::seconds kBorrowWait{2};

}  // namespace

PooledConnection::~PooledConnection() {
  if (pool_ != nullptr && connection_ != nullptr) pool_->give_back(std::move(connection_));
}

Result<PooledConnection, StoreError> PostgresPool::borrow() {
  const auto deadline = std::chrono::steady_clock::now() + kBorrowWait;
  detail::MutexLock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      std::unique_ptr<PostgresConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (connection->still_open()) return PooledConnection(*this, std::move(connection));
      // Its server went away meanwhile: dropped (outside the lock), and the
      // next round makes a new one in its place.
      connection.reset();
      lock.lock();
      --open_;
      continue;
    }
    if (open_ < size_) {
      ++open_;
      lock.unlock();
      Result<std::unique_ptr<PostgresConnection>, StoreError> made = PostgresConnection::connect(connection_);
      if (made) return PooledConnection(*this, std::move(*made));
      lock.lock();
      --open_;
      changed_.notify_one();
      return std::move(made.error());
    }
    const bool freed = lock.wait_for(changed_, deadline - std::chrono::steady_clock::now(),
                                     [&]() TALVANE_REQUIRES(mutex_) { return !idle_.empty() || open_ < size_; });
    if (!freed) {
      return StoreError{StoreError::Kind::Unavailable,
                        "all " + std::to_string(size_) + " database connections stayed busy"};
    }
  }
}

void PostgresPool::give_back(std::unique_ptr<PostgresConnection> connection) {
  bool keep = !connection->broken();
  // A call that failed inside its transaction leaves it to be rolled back.
  if (keep && connection->in_transaction()) keep = connection->execute("ROLLBACK").ok() && !connection->broken();
  if (!keep) connection.reset();
  detail::MutexLock lock(mutex_);
  if (keep) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  changed_.notify_one();
}

}  // namespace talvane::store
