/*
 * Gives each test a database under a random name and removes it when the object is destroyed. The
 * constructor either sets a location or leaves a sentence in error_, so setup_error() has to be
 * checked before open() or connect(). Both of these use that one location, which lets several
 * stores and a raw connection see the same data.
 */
#include "store/test_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace tolva::server::store::testing {
namespace {

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string out;
  for (int i = 0; i < 16; ++i) out += "0123456789abcdef"[digit(device)];
  return out;
}

}  // namespace

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  if (backend == Backend::sqlite) {
    folder_ = std::filesystem::temp_directory_path() / ("zenlark-store-" + random_suffix());
    std::filesystem::create_directories(folder_);
    location_ = (folder_ / "store.db").string();
    return;
  }
  const char* url = std::getenv("ZENLARK_TEST_POSTGRES_URL");
  if (!url || !*url) {
    error_ =
        "The PostgreSQL tests need ZENLARK_TEST_POSTGRES_URL: run them through ctest, or under "
        "server/tests/support/postgres.sh run.";
    return;
  }
  // Creating and dropping the database both go through this URL, since neither can run from inside
  // the database concerned.
  admin_url_ = url;
  name_ = "store_" + random_suffix();
  auto admin = open_postgres(admin_url_);
  if (!admin.ok()) {
    error_ = admin.error();
    return;
  }
  // A name made here from hex digits: identifiers cannot be bound as parameters.
  if (auto made = (*admin)->script("CREATE DATABASE " + name_); !made.ok()) {
    // name_ stays set here, so the destructor relies on error_ to skip the drop.
    error_ = made.error();
    return;
  }
  // Appending with & requires a URL that already has a query part.
  location_ = admin_url_ + "&dbname=" + name_;
}

TestDatabase::~TestDatabase() {
  if (!folder_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // FORCE ends sessions still connected, which would otherwise block the drop.
  if (!name_.empty() && error_.empty()) {
    if (auto admin = open_postgres(admin_url_); admin.ok()) {
      (void)(*admin)->script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
  }
}

// A failure is recorded without stopping the test, so callers must check for null.
std::unique_ptr<Store> TestDatabase::open() {
  auto store = open_store(location_);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return store.ok() ? std::move(store).value() : nullptr;
}

std::unique_ptr<Connection> TestDatabase::connect() {
  auto connection = backend_ == Backend::sqlite ? open_sqlite(location_) : open_postgres(location_);
  EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error());
  return connection.ok() ? std::move(connection).value() : nullptr;
}

}  // namespace tolva::server::store::testing
