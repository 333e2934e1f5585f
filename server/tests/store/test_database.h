// A fresh, empty database per test on either backend: a temporary SQLite file, or
// a database of its own on the PostgreSQL the test run started (its URL comes in
// ZENLARK_TEST_POSTGRES_URL; see tests/support/postgres.sh).
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "store/connection.h"
#include "store/store.h"

namespace tolva::server::store::testing {

enum class Backend { sqlite, postgres };

inline void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::sqlite ? "sqlite" : "postgres");
}

class TestDatabase {
 public:
  explicit TestDatabase(Backend backend);
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  // Empty when the database could not be made; the sentence says why.
  const std::string& setup_error() const { return error_; }
  const std::string& location() const { return location_; }
  Backend backend() const { return backend_; }

  // Another instance on the same database: another server, as far as the database sees.
  std::unique_ptr<Store> open();
  std::unique_ptr<Connection> connect();

 private:
  Backend backend_;
  std::string location_;
  std::string error_;
  std::filesystem::path folder_;
  std::string admin_url_;
  std::string name_;
};

}  // namespace tolva::server::store::testing
