// SQLite backend: one file, WAL so readers never wait for the writer, and a busy
// time-out so concurrent writers (threads or processes) queue instead of failing.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "store/connection.h"

namespace tolva::server::store {
namespace {

constexpr int kBusyTimeoutMs = 60000;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(std::unique_ptr<sqlite3, DbClose> db) : db_(std::move(db)) {}

  Dialect dialect() const override { return Dialect::sqlite; }
  bool healthy() const override { return true; }

  Result<Rows> query(std::string_view sql, std::initializer_list<Value> params) override {
    // "$n" and SQLite's "?n" both number parameters; the schema's SQL has no other '$'.
    std::string text(sql);
    for (char& c : text) {
      if (c == '$') c = '?';
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), text.c_str(), static_cast<int>(text.size()), &raw, nullptr) != SQLITE_OK) {
      return failure("prepare");
    }
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(raw);
    int index = 1;
    for (const Value& value : params) {
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::int64_t>(value)) {
        rc = sqlite3_bind_int64(raw, index, std::get<std::int64_t>(value));
      } else if (std::holds_alternative<std::string_view>(value)) {
        auto v = std::get<std::string_view>(value);
        rc = sqlite3_bind_text64(raw, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_null(raw, index);
      }
      if (rc != SQLITE_OK) return failure("bind");
      ++index;
    }
    Rows rows;
    const int columns = sqlite3_column_count(raw);
    for (;;) {
      const int rc = sqlite3_step(raw);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failure("run");
      Row row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          row.emplace_back(std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  Result<void> script(std::string_view sql) override {
    std::string text(sql);
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure("run");
    return {};
  }

  // IMMEDIATE takes the write lock up front: a deferred transaction that reads
  // first cannot upgrade under WAL once another writer has committed.
  Result<void> begin_write() override { return script("BEGIN IMMEDIATE"); }

 private:
  Error failure(const char* step) const {
    return fail(std::string("The SQLite database could not ") + step + " a statement: " + sqlite3_errmsg(db_.get()) +
                ".");
  }

  std::unique_ptr<sqlite3, DbClose> db_;
};

// Switching a new file to WAL needs its exclusive lock, and SQLite answers BUSY
// at once there instead of calling the busy handler while another connection
// (a second instance starting together) holds a lock. So wait here, as the busy
// handler would, up to the same time-out. Once the file is in WAL this is a no-op.
Result<void> switch_to_wal(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    std::string mode;
    const int rc = sqlite3_exec(
        db, "PRAGMA journal_mode=WAL",
        [](void* out, int, char** values, char**) {
          if (values[0]) *static_cast<std::string*>(out) = values[0];
          return 0;
        },
        &mode, nullptr);
    if (rc == SQLITE_OK) {
      if (mode == "wal") return {};
      return fail("could not be switched to write-ahead logging.");
    }
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return fail(std::string("could not be switched to write-ahead logging: ") + sqlite3_errmsg(db) + ".");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<std::unique_ptr<Connection>> open_sqlite(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, DbClose> db(raw);
  if (rc != SQLITE_OK) {
    return fail("The SQLite database " + path +
                " could not be opened: " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)) + ".");
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  if (auto wal = switch_to_wal(raw); !wal.ok()) return fail("The SQLite database " + path + " " + wal.error());
  auto connection = std::make_unique<SqliteConnection>(std::move(db));
  if (auto set = connection->script("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON"); !set.ok()) {
    return fail(set.error());
  }
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace tolva::server::store
