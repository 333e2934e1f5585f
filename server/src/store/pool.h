// Connections for the blocking store calls: one per concurrent call, reused, and
// dropped instead of reused once the link to the database is broken.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "store/connection.h"

namespace tolva::server::store {

class Pool {
 public:
  // Holds one connection for one caller and returns it on destruction. It keeps a plain pointer to
  // the pool, so the pool must outlive it.
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> connection) : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      // A moved-from lease holds null and returns nothing.
      if (connection_) pool_->give_back(std::move(connection_));
    }
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  explicit Pool(ConnectionFactory factory) : factory_(std::move(factory)) {}

  Result<Lease> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
      }
    }
    // Opened outside the mutex, so a slow connect does not hold up other callers. The number of
    // leases is not capped, just the idle list.
    auto made = factory_();
    if (!made.ok()) return fail(made.error());
    return Lease(*this, std::move(made).value());
  }

  void give_back(std::unique_ptr<Connection> connection) {
    // Returning here destroys the connection, which closes it.
    if (!connection->healthy()) return;
    std::lock_guard lock(mutex_);
    // With 16 already idle, the extra connection is closed as well.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(connection));
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;
  ConnectionFactory factory_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tolva::server::store
