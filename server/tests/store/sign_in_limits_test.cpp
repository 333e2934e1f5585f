// The store's side of the sign-in throttles and the secret instances share.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "store/backend_test.h"

namespace tolva::server::store::testing {
namespace {

using SignInLimitsTest = BackendTest;
STORE_BACKENDS(SignInLimitsTest);

// With a limit of 3, the slots at +0, +100 and +200 fill the hour, so the attempt at +300 is
// refused.
TEST_P(SignInLimitsTest, ClientSlotsRunOutWithinTheWindowAndComeBackAfterIt) {
  constexpr Seconds kWindow = 3600;
  for (Seconds at : {kNow, kNow + 100, kNow + 200}) {
    EXPECT_TRUE(ok(store().take_sign_in_slot("10.0.0.1", at, kWindow, 3)).taken);
  }
  const SlotOutcome refused = ok(store().take_sign_in_slot("10.0.0.1", kNow + 300, kWindow, 3));
  EXPECT_FALSE(refused.taken);
  // The oldest slot expires at +3600, which leaves 3300 seconds to wait from +300.
  EXPECT_EQ(refused.retry_after, kWindow - 300);  // until the first slot leaves the window
  // Another client has its own slots; a refused attempt took none.
  EXPECT_TRUE(ok(store().take_sign_in_slot("10.0.0.2", kNow + 300, kWindow, 3)).taken);
  // A slot exactly kWindow old no longer counts, so the one from kNow is free again here.
  EXPECT_TRUE(ok(store().take_sign_in_slot("10.0.0.1", kNow + kWindow, kWindow, 3)).taken);
  // The slots at +100, +200 and +3600 now fill the limit, and the next to expire does so at +3700.
  EXPECT_FALSE(ok(store().take_sign_in_slot("10.0.0.1", kNow + kWindow + 1, kWindow, 3)).taken);
}

TEST_P(SignInLimitsTest, ClientSlotsAreSharedByInstances) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  // The client key is SQL text on purpose: it has to be stored as plain data, and the user lookup
  // at the end shows that the users table is still there.
  EXPECT_TRUE(ok(store().take_sign_in_slot("'; DROP TABLE users; --", kNow, 60, 2)).taken);
  EXPECT_TRUE(ok(other->take_sign_in_slot("'; DROP TABLE users; --", kNow + 1, 60, 2)).taken);
  EXPECT_FALSE(ok(store().take_sign_in_slot("'; DROP TABLE users; --", kNow + 2, 60, 2)).taken);
  EXPECT_TRUE(ok(store().find_or_create_user("a@example.com", std::nullopt, kNow)).id > 0);
}

TEST_P(SignInLimitsTest, RacingAttemptsOnTwoInstancesNeverExceedTheLimit) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  std::atomic<int> taken{0};
  // Even indexes use one store and odd ones the other, all at the same second, so every attempt
  // competes for the same five slots.
  together(12, [&](int i) {
    auto slot = (i % 2 ? *other : store()).take_sign_in_slot("racer", kNow, 3600, 5);
    // A failed call counts as not taken, so the exact match below also catches errors that leave
    // fewer than five successes.
    if (slot.ok() && slot->taken) taken.fetch_add(1);
  });
  EXPECT_EQ(taken.load(), 5);
}

TEST_P(SignInLimitsTest, CodeTimesAreListedOldestFirstForTheAddressOnly) {
  // Inserted out of order, so a sorted result can't come from insertion order.
  for (Seconds at : {kNow + 61, kNow, kNow + 3000}) ok(store().put_email_code("Ida@example.com", "h", at, at + 600));
  ok(store().put_email_code("other@example.com", "h", kNow + 10, kNow + 610));
  // The start at kNow + 1 leaves out the code from kNow, and the address matches despite its
  // different letter case.
  EXPECT_EQ(ok(store().email_code_times_since("ida@EXAMPLE.com", kNow + 1)),
            (std::vector<Seconds>{kNow + 61, kNow + 3000}));
  EXPECT_EQ(ok(store().email_code_times_since("nobody@example.com", kNow)), std::vector<Seconds>{});
}

TEST_P(SignInLimitsTest, TheFirstSharedSecretStaysForEveryInstance) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(ok(store().shared_secret("codes", "first")), "first");
  // The second proposal is dropped in favour of the stored value; each name keeps its own secret.
  EXPECT_EQ(ok(other->shared_secret("codes", "second")), "first");
  EXPECT_EQ(ok(other->shared_secret("another", "second")), "second");
}

TEST_P(SignInLimitsTest, PruneDropsAttemptsOlderThanADay) {
  // One second past a day old; the two-day window shows that pruning goes by age and not by the
  // window passed here.
  EXPECT_TRUE(ok(store().take_sign_in_slot("old", kNow - kDay - 1, kDay * 2, 1)).taken);
  EXPECT_TRUE(ok(store().take_sign_in_slot("new", kNow - 10, kDay * 2, 1)).taken);
  ok(store().prune(kNow));
  auto db = database().connect();
  ASSERT_NE(db, nullptr);
  // Reads the table directly, because slot outcomes would not show which rows remain.
  auto rows = db->query("SELECT client FROM sign_in_attempts", {});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (Rows{{std::string("new")}}));
}

}  // namespace
}  // namespace tolva::server::store::testing
