// Users, e-mail codes, sessions, login states and the transcript cache.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "store/backend_test.h"

namespace tolva::server::store::testing {
namespace {

using AccountTest = BackendTest;
// Runs each case below on both backends; without it the TEST_P bodies would have no parameter to
// run with. The fixture builds a new TestDatabase for each case, so counts such as the size of
// list_users start from zero.
STORE_BACKENDS(AccountTest);

TEST_P(AccountTest, AnAddressIsOneUserWhateverItsCase) {
  const User first = ok(store().find_or_create_user("  Ada@Example.COM ", std::string("Ada"), kNow));
  // The first call passed spaces and capitals, so finding the same user here needs trimming as
  // well as case folding. The later time, kNow + 5, must not move created_at.
  const User again = ok(store().find_or_create_user("ada@example.com", std::nullopt, kNow + 5));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.email, "ada@example.com");
  EXPECT_EQ(again.name, std::optional<std::string>("Ada"));  // kept when a sign-in brings none
  EXPECT_EQ(again.created_at, kNow);
  const User renamed = ok(store().find_or_create_user("ADA@example.com", std::string("Ada L."), kNow + 9));
  EXPECT_EQ(renamed.name, std::optional<std::string>("Ada L."));
}

TEST_P(AccountTest, SqlShapedAddressesAreStoredAndFoundAsPlainText) {
  // Each entry holds characters that mean something to SQL text, to LIKE patterns or to numbered
  // parameters. They must reach the database as bound values and come back unchanged.
  const std::string addresses[] = {
      "o'brien@example.com",     "x'); drop table users; --@example.com",
      "\"quoted\"@example.com",  "a%b_c@example.com",
      "back\\slash@example.com", "$1@example.com",
      "semi;colon@example.com",
  };
  std::vector<std::int64_t> ids;
  for (const auto& address : addresses) {
    // The name gets the same text as the address, so both columns are tried with every entry.
    const User made = ok(store().find_or_create_user(address, std::string(address), kNow));
    EXPECT_EQ(made.email, address);
    EXPECT_EQ(made.name, std::optional<std::string>(address));
    ids.push_back(made.id);
  }
  // Lookups wait until all seven rows exist, so each one has to pick its own row from among the
  // others.
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
    auto found = ok(store().find_user(addresses[i]));
    ASSERT_TRUE(found.has_value()) << addresses[i];
    EXPECT_EQ(found->id, ids[i]);
    EXPECT_EQ(found->email, addresses[i]);
  }
  // Pattern characters match only themselves.
  EXPECT_FALSE(ok(store().find_user("aXbYc@example.com")).has_value());
  // Seven users show that no two addresses were merged and that the "drop table" text was stored,
  // not run.
  EXPECT_EQ(ok(store().list_users(kNow)).size(), std::size(addresses));
}

TEST_P(AccountTest, ACodeIsAcceptedOnceAndOnlyForItsAddress) {
  // Stored under a mixed-case address and checked in lower case below, so codes follow the same
  // address rule as users.
  ok(store().put_email_code("Bo@Example.com", "hash-1", kNow, kNow + 600));
  // A check for another address finds no code there, and it must leave Bo's code usable for the
  // next line.
  EXPECT_EQ(ok(store().check_email_code("someone@example.com", "hash-1", kNow + 1, 5)).outcome, CodeOutcome::none);
  EXPECT_EQ(ok(store().check_email_code("bo@example.com", "hash-1", kNow + 1, 5)).outcome, CodeOutcome::accepted);
  // Acceptance uses the code up, so a repeat gives none, just as for an address that was never
  // sent a code.
  EXPECT_EQ(ok(store().check_email_code("bo@example.com", "hash-1", kNow + 2, 5)).outcome, CodeOutcome::none);
}

TEST_P(AccountTest, WrongTriesAreCappedUntilANewCodeIsSent) {
  ok(store().put_email_code("cy@example.com", "right", kNow, kNow + 600));
  // The last argument, 5, is the cap. wrong_tries includes the try being made, so it reads 1 to 5,
  // and the fifth wrong try is still reported as wrong.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const CodeCheck check = ok(store().check_email_code("cy@example.com", "wrong", kNow + attempt, 5));
    EXPECT_EQ(check.outcome, CodeOutcome::wrong) << attempt;
    EXPECT_EQ(check.wrong_tries, attempt);
  }
  // The sixth try is refused even with the right code.
  EXPECT_EQ(ok(store().check_email_code("cy@example.com", "right", kNow + 6, 5)).outcome,
            CodeOutcome::too_many_attempts);
  EXPECT_EQ(ok(store().check_email_code("cy@example.com", "wrong", kNow + 7, 5)).outcome,
            CodeOutcome::too_many_attempts);
  // A new code starts a new count: were the five earlier misses carried over, "fresh" would be
  // refused as too_many_attempts.
  ok(store().put_email_code("cy@example.com", "fresh", kNow + 8, kNow + 608));
  EXPECT_EQ(ok(store().check_email_code("cy@example.com", "fresh", kNow + 9, 5)).outcome, CodeOutcome::accepted);
}

TEST_P(AccountTest, WrongTriesFromManyInstancesAtOnceStopAtTheCap) {
  ok(store().put_email_code("dee@example.com", "right", kNow, kNow + 600));
  // A second store on the same database stands for another server process, so a lock held inside
  // one Store object cannot be what keeps the count right.
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  std::atomic<int> wrong{0};
  // Twelve threads with three guesses each make 36 tries against a cap of 5. If reading the count
  // and raising it were separate steps, several threads could read the same count and more than 5
  // would be told wrong.
  together(12, [&](int i) {
    Store& s = i % 2 ? *other : store();
    for (int k = 0; k < 3; ++k) {
      auto check = s.check_email_code("dee@example.com", "guess", kNow + 1, 5);
      if (check.ok() && check->outcome == CodeOutcome::wrong) wrong.fetch_add(1);
    }
  });
  // Exactly 5, not at most 5: the cap may not be passed, and no allowed try may go missing either.
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(ok(store().check_email_code("dee@example.com", "right", kNow + 2, 5)).outcome,
            CodeOutcome::too_many_attempts);
}

TEST_P(AccountTest, TheRightCodeRacingOnTwoInstancesIsAcceptedOnce) {
  ok(store().put_email_code("eve@example.com", "right", kNow, kNow + 600));
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  std::atomic<int> accepted{0};
  together(8, [&](int i) {
    // Even threads use the fixture's store and odd ones the second, four on each. All send the
    // right code, so only an atomic check-and-consume leaves a single winner.
    auto check = (i % 2 ? *other : store()).check_email_code("eve@example.com", "right", kNow + 1, 5);
    if (check.ok() && check->outcome == CodeOutcome::accepted) accepted.fetch_add(1);
  });
  EXPECT_EQ(accepted.load(), 1);
}

TEST_P(AccountTest, AnExpiredCodeIsReportedAsExpired) {
  ok(store().put_email_code("fay@example.com", "right", kNow, kNow + 600));
  // The end is exclusive: a code valid until kNow + 600 is already expired at that second.
  EXPECT_EQ(ok(store().check_email_code("fay@example.com", "right", kNow + 600, 5)).outcome, CodeOutcome::expired);
  // Expiry is decided before the hash is compared, so a wrong code also reads as expired. The call
  // above must leave the code in place, or this one would give none.
  EXPECT_EQ(ok(store().check_email_code("fay@example.com", "wrong", kNow + 601, 5)).outcome, CodeOutcome::expired);
}

TEST_P(AccountTest, SendsAreCountedPerAddressOverAWindow) {
  // Sends fall at 0, 30, 61 and 3000 seconds after kNow. Each put replaces the code that can be
  // used, yet every send must stay counted.
  for (Seconds at : {kNow, kNow + 30, kNow + 61, kNow + 3000}) {
    ok(store().put_email_code("Gil@example.com", "h", at, at + 600));
  }
  ok(store().put_email_code("other@example.com", "h", kNow + 3000, kNow + 3600));
  // Now is 3010 on that scale. The 60 second window starts at 2950 and holds one send, the 3600
  // second window holds all four, and the last one starts exactly at 30 and counts that send too,
  // giving 3. So the lower bound is inclusive.
  const Seconds now = kNow + 3010;
  EXPECT_EQ(ok(store().count_email_codes_since("gil@example.com", now - 60)), 1);
  EXPECT_EQ(ok(store().count_email_codes_since("GIL@example.com", now - 3600)), 4);
  EXPECT_EQ(ok(store().count_email_codes_since("gil@example.com", now - 2980)), 3);
}

TEST_P(AccountTest, SessionsRenewByUseAndEndAtIdleOrExpiry) {
  const User owner = user("hal@example.com");
  constexpr Seconds kIdle = 100;
  ok(store().create_session(NewSession{"tok", owner.id, kNow, kNow + 1000}));
  // The third argument is the oldest last use still accepted, so the caller sets the idle limit by
  // passing now - kIdle.
  auto at = [&](Seconds now) { return ok(store().use_session("tok", now, now - kIdle)); };
  auto first = at(kNow + 90);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->user.id, owner.id);
  EXPECT_EQ(first->user.email, "hal@example.com");
  // Use renews only the idle time; the fixed end set at creation stays where it was.
  EXPECT_EQ(first->expires_at, kNow + 1000);
  // 180 s after creation, but only 90 after the last use.
  EXPECT_TRUE(at(kNow + 180).has_value());
  // The cutoff is 181 and the last use was at 180, one second too old. The end at 1000 is still
  // far off, so only idleness can refuse it.
  EXPECT_FALSE(at(kNow + 281).has_value());  // idle too long
  EXPECT_FALSE(ok(store().use_session("unknown", kNow + 1, kNow - kIdle)).has_value());

  ok(store().create_session(NewSession{"short", owner.id, kNow, kNow + 50}));
  // Passing kNow as the cutoff keeps the idle rule out of play, so 49 against 50 tests the expiry
  // alone, and the end is again exclusive.
  EXPECT_TRUE(ok(store().use_session("short", kNow + 49, kNow)).has_value());
  EXPECT_FALSE(ok(store().use_session("short", kNow + 50, kNow)).has_value());  // expired
}

TEST_P(AccountTest, RevokingOrDisablingOnOneInstanceHoldsAtOnceOnAnother) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  const User ivy = user("ivy@example.com");
  const User jon = user("jon@example.com");
  ok(store().create_session(NewSession{"ivy-1", ivy.id, kNow, kNow + 1000}));
  ok(store().create_session(NewSession{"ivy-2", ivy.id, kNow, kNow + 1000}));
  ok(store().create_session(NewSession{"jon-1", jon.id, kNow, kNow + 1000}));
  // Using the session here first means that a copy remembered by this instance would show up as a
  // wrong success after the other one revokes it.
  ASSERT_TRUE(ok(store().use_session("ivy-1", kNow + 1, kNow)).has_value());

  // The result is the number of sessions ended, here both of Ivy's; Jon's must go on working.
  EXPECT_EQ(ok(other->revoke_user_sessions(ivy.id)), 2);
  EXPECT_FALSE(ok(store().use_session("ivy-1", kNow + 2, kNow)).has_value());
  EXPECT_FALSE(ok(store().use_session("ivy-2", kNow + 2, kNow)).has_value());
  EXPECT_TRUE(ok(store().use_session("jon-1", kNow + 2, kNow)).has_value());

  EXPECT_TRUE(ok(other->set_user_disabled(jon.id, true)));
  EXPECT_FALSE(ok(store().use_session("jon-1", kNow + 3, kNow)).has_value());
  // Disabling blocks sessions without deleting them, so the same token works again once the user
  // is enabled.
  EXPECT_TRUE(ok(other->set_user_disabled(jon.id, false)));
  EXPECT_TRUE(ok(store().use_session("jon-1", kNow + 4, kNow)).has_value());

  EXPECT_TRUE(ok(other->revoke_session("jon-1")));
  // The result tells whether a session was there to end, so a second revoke is a successful call
  // that returns false.
  EXPECT_FALSE(ok(other->revoke_session("jon-1")));
  EXPECT_FALSE(ok(store().use_session("jon-1", kNow + 5, kNow)).has_value());
  // An id beyond both users matches no row, which is reported as false and not as an error.
  EXPECT_FALSE(ok(other->set_user_disabled(jon.id + ivy.id + 1000, true)));
}

TEST_P(AccountTest, ALoginStateIsTakenOnceAndOnlyBeforeExpiry) {
  const LoginState state{"st-1", "nonce-1", "verifier-1", "http://127.0.0.1:4123/cb", kNow + 300};
  ok(store().put_login_state(state));
  auto taken = ok(store().take_login_state("st-1", kNow + 1));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->nonce, "nonce-1");
  EXPECT_EQ(taken->pkce_verifier, "verifier-1");
  EXPECT_EQ(taken->redirect_uri, "http://127.0.0.1:4123/cb");
  EXPECT_EQ(taken->expires_at, kNow + 300);
  // Taking removes the state, so a replayed login callback finds nothing although the state has
  // not yet expired.
  EXPECT_FALSE(ok(store().take_login_state("st-1", kNow + 2)).has_value());
  EXPECT_FALSE(ok(store().take_login_state("forged", kNow + 2)).has_value());

  ok(store().put_login_state(LoginState{"st-2", "n", "v", "http://127.0.0.1:1/", kNow + 300}));
  // At the very second of expiry the state is no longer given out.
  EXPECT_FALSE(ok(store().take_login_state("st-2", kNow + 300)).has_value());
}

TEST_P(AccountTest, ALoginStateRacingOnTwoInstancesIsTakenOnce) {
  auto other = database().open();
  ASSERT_NE(other, nullptr);
  ok(store().put_login_state(LoginState{"race", "n", "v", "http://127.0.0.1:1/", kNow + 300}));
  std::atomic<int> taken{0};
  together(8, [&](int i) {
    auto got = (i % 2 ? *other : store()).take_login_state("race", kNow + 1);
    // A thread that comes too late gets a successful but empty result, so both tests are needed to
    // count only real takes.
    if (got.ok() && got->has_value()) taken.fetch_add(1);
  });
  EXPECT_EQ(taken.load(), 1);
}

TEST_P(AccountTest, TranscriptsAreCachedByVideo) {
  EXPECT_FALSE(ok(store().get_transcript("dQw4w9WgXcQ")).has_value());
  ok(store().put_transcript(Transcript{"dQw4w9WgXcQ", "never gonna 'give' you up", kNow}));
  ok(store().put_transcript(Transcript{"other", "another", kNow}));
  auto cached = ok(store().get_transcript("dQw4w9WgXcQ"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->text, "never gonna 'give' you up");
  // A second put for the same video replaces the text and the fetch time instead of failing on the
  // duplicate key.
  ok(store().put_transcript(Transcript{"dQw4w9WgXcQ", "updated", kNow + 10}));
  cached = ok(store().get_transcript("dQw4w9WgXcQ"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->text, "updated");
  EXPECT_EQ(cached->fetched_at, kNow + 10);
}

TEST_P(AccountTest, PruneDropsOnlyWhatHasRunOut) {
  const User owner = user("kim@example.com");
  ok(store().create_session(NewSession{"live", owner.id, kNow, kNow + 1000}));
  // This session ended one second before the prune time, the narrowest case that must go.
  ok(store().create_session(NewSession{"old", owner.id, kNow - 2000, kNow - 1}));
  ok(store().put_login_state(LoginState{"live", "n", "v", "http://127.0.0.1:1/", kNow + 10}));
  ok(store().put_login_state(LoginState{"old", "n", "v", "http://127.0.0.1:1/", kNow - 10}));
  ok(store().prune(kNow));
  // Reads the tables directly: use_session and take_login_state refuse expired entries anyway, so
  // they could not show whether the rows were really deleted.
  auto db = database().connect();
  ASSERT_NE(db, nullptr);
  auto sessions = db->query("SELECT token_hash FROM sessions", {});
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(*sessions, (Rows{{std::string("live")}}));
  auto states = db->query("SELECT state FROM login_states", {});
  ASSERT_TRUE(states.ok());
  EXPECT_EQ(*states, (Rows{{std::string("live")}}));
}

}  // namespace
}  // namespace tolva::server::store::testing
