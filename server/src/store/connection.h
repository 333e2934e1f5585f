// The small database surface both backends provide: parameterised statements
// returning text cells, and scripts without parameters (used only for the schema).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tolva::server::store {

enum class Dialect { sqlite, postgres };

using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view>;
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;
  // `sql` numbers its parameters $1, $2, ...; values are always bound, never spliced.
  virtual Result<Rows> query(std::string_view sql, std::initializer_list<Value> params) = 0;
  virtual Result<void> script(std::string_view sql) = 0;
  // Starts a transaction that will write (SQLite takes the write lock at once).
  virtual Result<void> begin_write() = 0;
  virtual bool healthy() const = 0;
};

using ConnectionFactory = std::function<Result<std::unique_ptr<Connection>>()>;

Result<std::unique_ptr<Connection>> open_sqlite(const std::string& path);
Result<std::unique_ptr<Connection>> open_postgres(const std::string& url);

// Rolls back unless committed; the connection's state stays clean on every path.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) (void)connection_.script("ROLLBACK");
  }
  Result<void> begin() {
    auto begun = connection_.begin_write();
    open_ = begun.ok();
    return begun;
  }
  Result<void> commit() {
    auto committed = connection_.script("COMMIT");
    open_ = !committed.ok();
    return committed;
  }

 private:
  Connection& connection_;
  bool open_ = false;
};

}  // namespace tolva::server::store
