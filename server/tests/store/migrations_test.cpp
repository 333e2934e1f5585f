/*
 * Checks that schema steps are applied once and recorded, whether a database is reopened or many
 * instances reach it together. One case reopens the fixture's database, one races migrate() with
 * its own small steps over bare connections, and one races whole stores on new files or databases.
 * The races use their own TestDatabase, because the fixture has already opened its store, and with
 * it applied the schema, before a case starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/backend_test.h"
#include "store/migrations.h"

namespace tolva::server::store::testing {
namespace {

using MigrationTest = BackendTest;
STORE_BACKENDS(MigrationTest);

std::vector<std::string> applied_versions(Connection& db) {
  auto rows = db.query("SELECT version FROM migrations ORDER BY version", {});
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error());
  std::vector<std::string> out;
  if (rows.ok()) {
    for (const Row& row : *rows) out.push_back(row[0].value_or(""));
  }
  return out;
}

TEST_P(MigrationTest, SchemaIsRecordedOnceAndReopeningChangesNothing) {
  auto db = database().connect();
  ASSERT_NE(db, nullptr);
  const auto before = db->query("SELECT version, applied_at FROM migrations ORDER BY version", {});
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->size(), schema_migrations().size());
  // The store is opened and dropped at once; only its effect on the table matters. Comparing
  // applied_at as well would reveal a step that was recorded anew under the same version.
  ASSERT_NE(database().open(), nullptr);
  const auto after = db->query("SELECT version, applied_at FROM migrations ORDER BY version", {});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
}

// Steps that fail (CREATE TABLE twice) or count (the inserts) if run twice, applied
// from many connections at once: the lock must make each run exactly once.
TEST_P(MigrationTest, InstancesStartingTogetherApplyEachStepOnce) {
  static constexpr Migration kSteps[] = {
      {1, "CREATE TABLE probe (step BIGINT NOT NULL); INSERT INTO probe (step) VALUES (1)"},
      {2, "INSERT INTO probe (step) VALUES (2)"},
      {3, "CREATE TABLE probe_more (x BIGINT); INSERT INTO probe (step) VALUES (3)"},
  };
  constexpr int kInstances = 8;
  // Not opened as a store, so the real schema is absent and the recorded versions can be exactly
  // 1, 2 and 3.
  TestDatabase fresh(GetParam());
  ASSERT_EQ(fresh.setup_error(), "");
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kInstances; ++i) {
    connections.push_back(fresh.connect());
    ASSERT_NE(connections.back(), nullptr);
  }
  std::atomic<int> ready{0};
  std::vector<std::string> errors(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kInstances) std::this_thread::yield();
      // Each thread has its own connection and writes only its own slot in errors, so the test
      // needs no lock.
      auto done = migrate(*connections[i], kSteps);
      if (!done.ok()) errors[i] = done.error();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  auto probe = connections[0]->query("SELECT step FROM probe ORDER BY step", {});
  ASSERT_TRUE(probe.ok()) << probe.error();
  // One row per step: a repeated insert would give a fourth row, a skipped step only two.
  ASSERT_EQ(probe->size(), 3u);
  EXPECT_EQ(applied_versions(*connections[0]), (std::vector<std::string>{"1", "2", "3"}));
}

// Instances starting together on a database no one has opened yet: each must
// come up (on SQLite the first ones race to switch the new file to WAL).
TEST_P(MigrationTest, StoresOpenedAtOnceOnAFreshDatabaseAllWork) {
  constexpr int kInstances = 8;
  // The race exists only on a database's first opening, so each round needs a new one.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestDatabase fresh(GetParam());
    ASSERT_EQ(fresh.setup_error(), "");
    std::vector<std::unique_ptr<Store>> stores(kInstances);
    together(kInstances, [&](int i) { stores[i] = fresh.open(); });
    for (const auto& store : stores) ASSERT_NE(store, nullptr);
    auto db = fresh.connect();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(applied_versions(*db).size(), schema_migrations().size());
    // Written through the first store and read through the last, which shows that they share one
    // working database.
    auto made = stores[0]->find_or_create_user("both@example.com", std::nullopt, kNow);
    ASSERT_TRUE(made.ok()) << made.error();
    auto seen = ok(stores[kInstances - 1]->find_user("both@example.com"));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->id, made->id);
  }
}

}  // namespace
}  // namespace tolva::server::store::testing
