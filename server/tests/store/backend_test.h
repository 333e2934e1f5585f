// The fixture every store case runs under, once per backend.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/test_database.h"

namespace tolva::server::store::testing {

// A fixed instant (mid-minute, mid-day) so no case depends on the clock.
inline constexpr Seconds kNow = 1'800'000'000 + 7 * 3600 + 30;

class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    database_ = std::make_unique<TestDatabase>(GetParam());
    ASSERT_EQ(database_->setup_error(), "");
    store_ = database_->open();
    ASSERT_NE(store_, nullptr);
  }

  TestDatabase& database() { return *database_; }
  Store& store() { return *store_; }

  User user(const std::string& email) {
    auto made = store_->find_or_create_user(email, std::nullopt, kNow);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? *made : User{};
  }

 private:
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Store> store_;
};

template <typename T>
T ok(Result<T> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? std::move(result).value() : T{};
}

inline void ok(Result<void> result) {
  EXPECT_TRUE(result.ok()) << result.error();
}

// Runs `body(i)` on `count` threads released together.
template <typename Body>
void together(int count, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      body(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

// The cases are numbered /0 (SQLite) and /1 (PostgreSQL); ctest shows them by
// their printed value, "/sqlite" and "/postgres".
#define STORE_BACKENDS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                    \
                           ::testing::Values(::tolva::server::store::testing::Backend::sqlite, \
                                             ::tolva::server::store::testing::Backend::postgres))

}  // namespace tolva::server::store::testing
