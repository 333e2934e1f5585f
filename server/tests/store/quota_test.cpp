/*
 * Checks how use is reserved against per-minute and per-day limits, then settled to the real
 * amount. Cases reserve through the store, settle with the Reservation they got back, and read the
 * totals through usage_by_day or the user list. Two stores on one database stand for two
 * instances, so limits and reservations have to hold in the database itself. Times are passed in
 * explicitly, which lets a case move to the next minute or an earlier day without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/backend_test.h"

namespace tolva::server::store::testing {
namespace {

using QuotaTest = BackendTest;
STORE_BACKENDS(QuotaTest);

// A refusal is an ordinary value and not an error: the call succeeds and the variant holds a
// QuotaRefusal instead.
bool reserved(const ReserveOutcome& outcome) {
  return std::holds_alternative<Reservation>(outcome);
}

// Today's use of one kind, as the admin view reports it.
std::int64_t used_today(Store& store, std::int64_t user_id, QuotaKind kind) {
  // The range is given by two instants, so passing kNow twice selects just that day. A kind with
  // no use has no row and counts as 0.
  for (const DayUsage& row : ok(store.usage_by_day(kNow, kNow))) {
    if (row.user_id == user_id && row.kind == kind) return row.amount;
  }
  return 0;
}

// Every thread works through the same users in the same order, so each user's
// limit is reached while many reservations for that user are in flight at once.
TEST_P(QuotaTest, ManyThreadsOnTwoInstancesNeverPassTheLimit) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  constexpr int kUsers = 12;
  constexpr int kThreads = 16;
  constexpr int kTries = 4;
  constexpr std::int64_t kRequests = 10;
  constexpr std::int64_t kTokens = 250;
  // The largest amount asked below, 10 + 7 * 4. An ask for tokens can be refused only when more
  // than 250 - 38 = 212 are already held, which the check after the race relies on.
  constexpr std::int64_t kLargestAsk = 38;
  std::vector<std::int64_t> ids;
  for (int u = 0; u < kUsers; ++u) ids.push_back(user("user" + std::to_string(u) + "@example.com").id);
  std::vector<std::atomic<std::int64_t>> passed(kUsers), tokens(kUsers);
  std::atomic<int> warm{0};
  together(kThreads, [&](int i) {
    Store& s = i % 2 ? *other : store();
    // Every thread holds its connection before the race starts.
    ASSERT_TRUE(s.find_user("warm-up@example.com").ok());
    // A second gate: together() lines up the threads before they connect, this one after, so slow
    // connecting does not spread the race out.
    warm.fetch_add(1);
    while (warm.load() < kThreads) std::this_thread::yield();
    for (int u = 0; u < kUsers; ++u) {
      for (int k = 0; k < kTries; ++k) {
        // Gives 10, 17, 24, 31 or 38, varying by thread and try, so the token total reaches its
        // limit in uneven steps.
        const std::int64_t amount = 10 + 7 * ((i + k) % 5);
        // Some ask for tokens alone: reservations of different shapes share a row.
        const bool tokens_only = i % 3 == 0;
        // The two limits of an ask are per minute, then per day. Tokens are capped by the minute
        // and requests by the day, so one reservation has to respect both windows.
        const QuotaAsk asks[] = {{QuotaKind::ai_tokens, amount, kTokens, std::nullopt},
                                 {QuotaKind::ai_requests, 1, std::nullopt, kRequests}};
        auto outcome = s.reserve(ids[u], std::span(asks).first(tokens_only ? 1 : 2), kNow);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        // Counts only what was granted, to compare later with the store's own totals.
        if (reserved(*outcome)) {
          if (!tokens_only) passed[u].fetch_add(1);
          tokens[u].fetch_add(amount);
        }
      }
    }
  });
  for (int u = 0; u < kUsers; ++u) {
    SCOPED_TRACE("user " + std::to_string(u));
    EXPECT_LE(passed[u].load(), kRequests);
    EXPECT_LE(tokens[u].load(), kTokens);
    // 64 tries (40 with a request) for 10 requests: a limit, not a shortage of tries, stopped them.
    EXPECT_TRUE(passed[u].load() == kRequests || tokens[u].load() > kTokens - kLargestAsk);
    // The stored totals must equal what the threads were granted: a lost update would make them
    // lower, a refused ask left counted would make them higher. Each kind is read through a
    // different instance.
    EXPECT_EQ(used_today(store(), ids[u], QuotaKind::ai_requests), passed[u].load());
    EXPECT_EQ(used_today(*other, ids[u], QuotaKind::ai_tokens), tokens[u].load());
  }
}

TEST_P(QuotaTest, ARefusalNamesTheWindowAndWhenItResets) {
  const User owner = user("max@example.com");
  // Two per minute and ten per day, so the third ask in the same minute meets the minute limit
  // while the day still has room.
  const QuotaAsk ask[] = {{QuotaKind::transcripts, 1, 2, 10}};
  EXPECT_TRUE(reserved(ok(store().reserve(owner.id, ask, kNow))));
  EXPECT_TRUE(reserved(ok(store().reserve(owner.id, ask, kNow + 1))));
  const ReserveOutcome third = ok(store().reserve(owner.id, ask, kNow + 2));
  ASSERT_TRUE(std::holds_alternative<QuotaRefusal>(third));
  const auto& refusal = std::get<QuotaRefusal>(third);
  EXPECT_EQ(refusal.kind, QuotaKind::transcripts);
  EXPECT_EQ(refusal.window, Window::minute);
  // kNow lies 30 seconds into its minute, so the third ask comes at second 32 and the wait is 28.
  EXPECT_EQ(refusal.retry_after, 60 - (kNow + 2) % 60);
  // The next minute has room again; the day counts all of them.
  EXPECT_TRUE(reserved(ok(store().reserve(owner.id, ask, kNow + 60))));
  // Three were granted; the refused one left no trace in the day.
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::transcripts), 3);

  // One ask of 500 can never fit a limit of 400, even with nothing used. It is still refused in
  // the usual way, with the wait until the next day starts.
  const QuotaAsk too_big[] = {{QuotaKind::transcription_seconds, 500, std::nullopt, 400}};
  const ReserveOutcome big = ok(store().reserve(owner.id, too_big, kNow));
  ASSERT_TRUE(std::holds_alternative<QuotaRefusal>(big));
  EXPECT_EQ(std::get<QuotaRefusal>(big).window, Window::day);
  EXPECT_EQ(std::get<QuotaRefusal>(big).retry_after, kDay - kNow % kDay);
}

TEST_P(QuotaTest, AReservationIsAllOrNothing) {
  const User owner = user("ned@example.com");
  // Uses up the single request allowed for the day, so the next ask must fail on that kind.
  const QuotaAsk fill[] = {{QuotaKind::ai_requests, 1, std::nullopt, 1}};
  ASSERT_TRUE(reserved(ok(store().reserve(owner.id, fill, kNow))));
  // The tokens fit, the request does not: nothing of it may stay counted.
  const QuotaAsk both[] = {{QuotaKind::ai_tokens, 100, std::nullopt, 1000},
                           {QuotaKind::ai_requests, 1, std::nullopt, 1}};
  // Tokens come first in the ask and would fit, so whatever is counted for them before the request
  // is refused has to be undone.
  EXPECT_FALSE(reserved(ok(store().reserve(owner.id, both, kNow))));
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_tokens), 0);
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_requests), 1);
}

TEST_P(QuotaTest, SettlementReplacesTheReservationByTheRealUse) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  const User owner = user("ola@example.com");
  const QuotaAsk asks[] = {{QuotaKind::ai_requests, 1, 5, 100}, {QuotaKind::ai_tokens, 4000, 5000, 5000}};
  const ReserveOutcome first = ok(store().reserve(owner.id, asks, kNow));
  ASSERT_TRUE(reserved(first));
  // 4000 of 5000 held: a second one does not fit until the first settles low.
  EXPECT_FALSE(reserved(ok(store().reserve(owner.id, asks, kNow + 1))));
  // Transcripts were never reserved; a use of 0 for such a kind is accepted.
  const Usage real[] = {{QuotaKind::ai_requests, 1}, {QuotaKind::ai_tokens, 700}, {QuotaKind::transcripts, 0}};
  // Settled through the other instance, so the reservation must be found in the database and not
  // in the memory of the store that made it.
  ok(other->settle(std::get<Reservation>(first), real));
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_tokens), 700);
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_requests), 1);
  // With 700 in place of 4000, another 4000 makes 4700, which fits within 5000.
  EXPECT_TRUE(reserved(ok(store().reserve(owner.id, asks, kNow + 2))));

  EXPECT_FALSE(store().settle(std::get<Reservation>(first), real).ok());  // once only
  // Still 700 + 4000: the refused second settlement must not take the reserved 4000 off again.
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_tokens), 4700);

  // Use beyond the reservation is counted too (and may pass the limit: that is the one overshoot).
  const QuotaAsk small[] = {{QuotaKind::transcription_seconds, 10, std::nullopt, 100}};
  const ReserveOutcome audio = ok(store().reserve(owner.id, small, kNow + 3));
  ASSERT_TRUE(reserved(audio));
  // Only 10 were reserved but 130 were used, so settling adds the other 120 and takes the day past
  // its limit of 100.
  const Usage longer[] = {{QuotaKind::transcription_seconds, 130}};
  ok(store().settle(std::get<Reservation>(audio), longer));
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::transcription_seconds), 130);
  const QuotaAsk none[] = {{QuotaKind::transcription_seconds, 0, std::nullopt, 100}};
  // Even an ask for 0 is refused, since the total of 130 is already above 100. A caller can thus
  // test for room without reserving any.
  EXPECT_FALSE(reserved(ok(store().reserve(owner.id, none, kNow + 4))));
}

// Cache tokens and web searches are settled beside the quota kinds, reserved or not,
// and kept per day only: they have no limit a minute window would serve.
TEST_P(QuotaTest, RecordedOnlyKindsSettleIntoTheDayAndNothingElse) {
  const User owner = user("rae@example.com");
  const QuotaAsk asks[] = {{QuotaKind::ai_requests, 1, 5, 100}, {QuotaKind::ai_tokens, 500, std::nullopt, 5000}};
  // Two rounds in the same minute, so each expected total is twice one settlement, such as 2 * 900
  // = 1800 cache reads.
  for (int i = 0; i < 2; ++i) {
    const ReserveOutcome made = ok(store().reserve(owner.id, asks, kNow + i));
    ASSERT_TRUE(reserved(made));
    const Usage real[] = {{QuotaKind::ai_requests, 1},
                          {QuotaKind::ai_tokens, 120},
                          {QuotaKind::ai_cache_write_tokens, 40},
                          {QuotaKind::ai_cache_read_tokens, 900},
                          {QuotaKind::ai_web_searches, 2}};
    // The token reservation of 500 shrinks to 120, while the last three kinds have no reservation
    // and are simply added to the day.
    ok(store().settle(std::get<Reservation>(made), real));
  }
  std::map<QuotaKind, std::int64_t> day;
  for (const DayUsage& row : ok(store().usage_by_day(kNow, kNow))) day[row.kind] += row.amount;
  EXPECT_EQ(day, (std::map<QuotaKind, std::int64_t>{{QuotaKind::ai_requests, 2},
                                                    {QuotaKind::ai_tokens, 240},
                                                    {QuotaKind::ai_cache_write_tokens, 80},
                                                    {QuotaKind::ai_cache_read_tokens, 1800},
                                                    {QuotaKind::ai_web_searches, 4}}));
  const auto users = ok(store().list_users(kNow));
  ASSERT_EQ(users.size(), 1u);
  std::map<QuotaKind, std::int64_t> today;
  for (const Usage& use : users[0].today) today[use.kind] = use.amount;
  // The user list and the daily report must give the same totals, recorded-only kinds included.
  EXPECT_EQ(today, day);

  // Minute windows are read from the table itself, as the reports used above give only daily
  // totals.
  auto db = database().connect();
  ASSERT_NE(db, nullptr);
  auto minute = db->query("SELECT kind FROM usage_windows WHERE span = 60 ORDER BY kind", {});
  ASSERT_TRUE(minute.ok()) << minute.error();
  // Only the two reserved kinds have minute rows; a third row would mean that a recorded-only kind
  // had leaked in.
  ASSERT_EQ(minute->size(), 2u);
  EXPECT_EQ((*minute)[0][0], "ai_requests");
  EXPECT_EQ((*minute)[1][0], "ai_tokens");
  // Nothing about them is a quota an administrator could set.
  for (QuotaKind kind : kRecordedOnlyKinds) {
    // These names are valid when reading stored use but not when naming a quota, so the two
    // parsers must differ on them.
    EXPECT_FALSE(parse_quota_kind(quota_kind_name(kind)));
    EXPECT_EQ(parse_usage_kind(quota_kind_name(kind)), kind);
  }
}

// A reservation whose instance died before settling it goes once its day is long
// over; its estimate stays counted on that day. Live ones are kept.
TEST_P(QuotaTest, PruningDropsOnlyReservationsOfDaysLongOver) {
  const User owner = user("sam@example.com");
  const QuotaAsk ask[] = {{QuotaKind::ai_tokens, 300, std::nullopt, std::nullopt}};
  // Neither ask has a limit, so both are granted and only their age sets them apart: three days
  // against one minute.
  const ReserveOutcome old = ok(store().reserve(owner.id, ask, kNow - 3 * kDay));
  const ReserveOutcome live = ok(store().reserve(owner.id, ask, kNow - 60));
  ASSERT_TRUE(reserved(old) && reserved(live));
  ok(store().prune(kNow));
  const Usage real[] = {{QuotaKind::ai_tokens, 10}};
  // The pruned reservation can no longer be settled, so a very late settlement fails instead of
  // changing an old day.
  EXPECT_FALSE(store().settle(std::get<Reservation>(old), real).ok());
  ok(store().settle(std::get<Reservation>(live), real));
  EXPECT_EQ(used_today(store(), owner.id, QuotaKind::ai_tokens), 10);
  std::int64_t old_day = 0;
  for (const DayUsage& row : ok(store().usage_by_day(kNow - 3 * kDay, kNow - 3 * kDay))) old_day += row.amount;
  // Pruning drops the reservation but not its use: the estimate of 300 stays, as the real amount
  // never became known.
  EXPECT_EQ(old_day, 300);
  auto db = database().connect();
  ASSERT_NE(db, nullptr);
  auto items = db->query("SELECT COUNT(*) FROM reservation_items", {});
  ASSERT_TRUE(items.ok()) << items.error();
  // The old items went with the prune and the live ones with their settlement, so neither path may
  // leave rows behind. The count comes back as text.
  EXPECT_EQ((*items)[0][0], "0");
}

TEST_P(QuotaTest, OverridesAndUseShowInTheUserList) {
  const User pia = user("pia@example.com");
  const User quin = user("quin@example.com");
  ok(store().set_user_quota(pia.id, QuotaOverride{QuotaKind::ai_tokens, std::nullopt, 123456}));
  ok(store().set_user_quota(pia.id, QuotaOverride{QuotaKind::ai_requests, 3, 30}));
  // An override is replaced as a whole: leaving out the daily limit clears the earlier 30 and does
  // not keep it.
  ok(store().set_user_quota(pia.id, QuotaOverride{QuotaKind::ai_requests, 4, std::nullopt}));  // replaces
  const QuotaAsk ask[] = {{QuotaKind::ai_requests, 2, std::nullopt, std::nullopt}};
  ASSERT_TRUE(reserved(ok(store().reserve(pia.id, ask, kNow))));
  ASSERT_TRUE(reserved(ok(store().reserve(quin.id, ask, kNow - kDay))));  // yesterday

  const auto quotas = ok(store().user_quotas(pia.id));
  ASSERT_EQ(quotas.size(), 2u);
  // Requests come first although tokens were set first, so the order goes by kind and not by time
  // of setting.
  EXPECT_EQ(quotas[0].kind, QuotaKind::ai_requests);
  EXPECT_EQ(quotas[0].per_minute, std::optional<std::int64_t>(4));
  EXPECT_EQ(quotas[0].per_day, std::nullopt);
  EXPECT_EQ(quotas[1].kind, QuotaKind::ai_tokens);
  EXPECT_EQ(quotas[1].per_day, std::optional<std::int64_t>(123456));

  const auto users = ok(store().list_users(kNow));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].user.email, "pia@example.com");
  EXPECT_EQ(users[0].quotas.size(), 2u);
  ASSERT_EQ(users[0].today.size(), 1u);
  // One row with the amount 2: the list sums the units asked for, not the number of reservations.
  EXPECT_EQ(users[0].today[0].amount, 2);
  // Quin's use was yesterday, so the user is still listed but with nothing for today.
  EXPECT_TRUE(users[1].today.empty());

  // Both ends of the range are included and the older day comes first. Each row carries the start
  // of its day, not the time of the reservation.
  const auto days = ok(store().usage_by_day(kNow - kDay, kNow));
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].email, "quin@example.com");
  EXPECT_EQ(days[0].day, window_start(Window::day, kNow - kDay));
  EXPECT_EQ(days[1].email, "pia@example.com");
  EXPECT_EQ(days[1].day, window_start(Window::day, kNow));
}

}  // namespace
}  // namespace tolva::server::store::testing
