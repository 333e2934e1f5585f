// zenlark-server admin on both backends: what each command reports and changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admin_fixture.h"
#include "app/services.h"
#include "fakes/temp_dir.h"
#include "store/test_database.h"

namespace tolva::server::admin::testing {
namespace {

using store::QuotaKind;
using store::testing::ok;

constexpr store::Seconds kDay = store::kDay;
// kNow is the fixed instant 2027-01-15 15:00:30 UTC, while the tool runs as a process on the real
// clock. Tests that record use at kNow therefore have to name their days on the command line.
const std::string kToday = "2027-01-15";  // the day of kNow

STORE_BACKENDS(AdminTest);

TEST_P(AdminTest, UsersShowsTheDaysUseOverridesAndDisabledFlag) {
  // The name carries an ESC byte that would start a colour change on a terminal. The table must
  // print it as "?", while the JSON report keeps it.
  const auto ann = ok(store().find_or_create_user("ann@example.org", std::string("Ann \x1b[31mRed"), kNow - 3 * kDay));
  const auto bob = ok(store().find_or_create_user("bob@example.org", std::nullopt, kNow));
  use(ann.id, QuotaKind::ai_requests, 3, kNow);
  use(ann.id, QuotaKind::ai_tokens, 12345, kNow);
  use(ann.id, QuotaKind::ai_cache_read_tokens, 4000, kNow);
  use(ann.id, QuotaKind::ai_web_searches, 2, kNow);
  use(ann.id, QuotaKind::ai_requests, 40, kNow - kDay);  // another day: not shown
  use(bob.id, QuotaKind::transcripts, 2, kNow);
  // The override may lie below the 12345 tokens already used: use() reserves without limits, and
  // the command reports overrides without applying them.
  ok(store().set_user_quota(ann.id, {QuotaKind::ai_tokens, 1000, 50000}));
  ok(store().set_user_quota(ann.id, {QuotaKind::transcripts, std::nullopt, 4}));
  // An override with both limits empty must read as none at all: Bob's last column stays blank and
  // his JSON object is empty.
  ok(store().set_user_quota(bob.id, {QuotaKind::ai_requests, std::nullopt, std::nullopt}));  // back to default
  ASSERT_TRUE(ok(store().set_user_disabled(bob.id, true)));

  const Finished run = admin({"users", "--day", kToday});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Compares the whole table, so layout counts too: text is left-aligned, numbers are
  // right-aligned, and each column is as wide as its widest cell. Bob's row ends at its last
  // number, with no padding for the blank overrides.
  EXPECT_EQ(run.out,
            "Use on 2027-01-15 (UTC).\n"
            "EMAIL            NAME          DISABLED  SINCE       AI_REQUESTS  AI_TOKENS  TRANSCRIPTION_SECONDS  "
            "TRANSCRIPTS  AI_CACHE_WRITE_TOKENS  AI_CACHE_READ_TOKENS  AI_WEB_SEARCHES  QUOTA OVERRIDES\n"
            "ann@example.org  Ann ?[31mRed  no        2027-01-12            3      12345                      0  "
            "          0                      0                  4000                2  "
            "ai_tokens 1000/min 50000/day, transcripts 4/day\n"
            "bob@example.org                yes       2027-01-15            0          0                      0  "
            "          2                      0                     0                0\n");

  const auto json = admin_json({"users", "--day", kToday});
  EXPECT_EQ(json["day"], kToday);
  // Stops the test on a wrong count, because indexing a const JSON array past its end is undefined
  // behaviour.
  ASSERT_EQ(json["users"].size(), 2u);
  const auto& first = json["users"][0];
  EXPECT_EQ(first["email"], "ann@example.org");
  EXPECT_EQ(first["name"], "Ann \x1b[31mRed");  // JSON escapes it; scripts get the stored name
  EXPECT_EQ(first["disabled"], false);
  EXPECT_EQ(first["created_at"], "2027-01-12T15:00:30Z");
  // Kinds without use appear as 0, so a script can read any kind without testing for its key,
  // although the store's own list holds just the kinds used.
  EXPECT_EQ(first["use"], (nlohmann::json{{"ai_requests", 3},
                                          {"ai_tokens", 12345},
                                          {"transcription_seconds", 0},
                                          {"transcripts", 0},
                                          {"ai_cache_write_tokens", 0},
                                          {"ai_cache_read_tokens", 4000},
                                          {"ai_web_searches", 2}}));
  // A null limit inside an override means that this one falls back to the default. A kind without
  // an override has no key.
  EXPECT_EQ(first["quota_overrides"], (nlohmann::json{{"ai_tokens", {{"per_minute", 1000}, {"per_day", 50000}}},
                                                      {"transcripts", {{"per_minute", nullptr}, {"per_day", 4}}}}));
  const auto& second = json["users"][1];
  EXPECT_TRUE(second["name"].is_null());
  EXPECT_EQ(second["disabled"], true);
  EXPECT_EQ(second["quota_overrides"], nlohmann::json::object());

  // The day before holds Ann's 40 answers only.
  const auto before = admin_json({"users", "--day", "2027-01-14"});
  // The day picks the use, not the users: Bob, created on the 15th, still has his row for the
  // 14th, with zeros.
  EXPECT_EQ(before["users"][0]["use"]["ai_requests"], 40);
  EXPECT_EQ(before["users"][1]["use"]["transcripts"], 0);
}

// Three runs change one limit at a time, starting from no override. Since each run is a new
// process, the limit it was not given can survive only through the database.
TEST_P(AdminTest, QuotaChangesOneLimitAndKeepsTheOther) {
  const auto cy = ok(store().find_or_create_user("cy@example.org", std::nullopt, kNow));
  // The defaults the reply names come from the server's own settings file.
  const server::testing::TempDir dir;
  const auto config = dir.path() / "server.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it. The two defaults differ in form to cover both: a number, and "none" for
  // unlimited.
  std::ofstream(config) << "quota_ai_tokens_per_minute = 7000\nquota_ai_tokens_per_day = none\n";
  auto quota = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config.string(), "quota", "CY@example.org", "ai_tokens"});
    return admin(args);
  };
  auto stored = [&] {
    for (const auto& q : ok(store().user_quotas(cy.id))) {
      if (q.kind == QuotaKind::ai_tokens) return std::pair{q.per_minute, q.per_day};
    }
    // No row and a row with two empty limits look the same through this helper.
    return std::pair{std::optional<std::int64_t>(), std::optional<std::int64_t>()};
  };
  using Limits = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

  // The suffix M is binary: 2 * 1024 * 1024 = 2097152. The minute limit stays unset in the store,
  // so the reply names the configured 7000 for it.
  auto run = quota({"--per-day", "2M"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "ai_tokens for cy@example.org: 7000 a minute (the server's default), 2097152 a day (set for this user).\n");
  EXPECT_EQ(stored(), (Limits{std::nullopt, 2097152}));

  // Also covers the --name=value spelling. The day limit from the run before must still be there.
  run = quota({"--per-minute=250"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(stored(), (Limits{250, 2097152}));

  // "default" clears the user's day limit and leaves 250 a minute. The configured day limit is
  // "none", so the report shows a null limit with the source "default".
  run = quota({"--per-day", "default", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(stored(), (Limits{250, std::nullopt}));
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"email", "cy@example.org"},
                                                            {"kind", "ai_tokens"},
                                                            {"per_minute", {{"limit", 250}, {"source", "user"}}},
                                                            {"per_day", {{"limit", nullptr}, {"source", "default"}}}}));
  // Other kinds are untouched.
  EXPECT_EQ(ok(store().user_quotas(cy.id)).size(), 1u);
}

// Disabling blocks a user's sessions without ending them, so enabling brings them back, whereas
// revoking is final. The steps run in that order to show the difference on the same session.
TEST_P(AdminTest, DisableEnableAndRevokeChangeTheStore) {
  const auto dee = ok(store().find_or_create_user("dee@example.org", std::nullopt, kNow));
  const auto now = system_now();
  // The sessions are new and expire in 100 days, so neither expiry nor the one-day idle bound used
  // below can explain a refusal.
  for (const char* hash : {"hash-a", "hash-b"}) ok(store().create_session({hash, dee.id, now, now + 100 * kDay}));

  EXPECT_EQ(admin_json({"disable", "dee@example.org"}),
            (nlohmann::json{{"email", "dee@example.org"}, {"disabled", true}}));
  EXPECT_TRUE(ok(store().find_user("dee@example.org"))->disabled);
  EXPECT_FALSE(ok(store().use_session("hash-a", now, now - kDay)).has_value());
  EXPECT_EQ(admin_json({"enable", "dee@example.org"}),
            (nlohmann::json{{"email", "dee@example.org"}, {"disabled", false}}));
  // The same session works again without a new sign-in, which shows that disable did not revoke
  // it.
  EXPECT_TRUE(ok(store().use_session("hash-a", now, now - kDay)).has_value());

  const Finished revoked = admin({"revoke", "dee@example.org"});
  ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "Ended 2 sessions of dee@example.org: every server refuses them from the next request on.\n");
  EXPECT_FALSE(ok(store().use_session("hash-a", now, now - kDay)).has_value());
  EXPECT_FALSE(ok(store().use_session("hash-b", now, now - kDay)).has_value());
  // Revoking again is no error: admin_json expects exit code 0, and the count is 0 because both
  // sessions have already ended.
  EXPECT_EQ(admin_json({"revoke", "dee@example.org"})["sessions_ended"], 0);
}

// Both ends of the range are included. Use is placed on the 13th and the 16th, one day outside
// either end, to catch a bound that is off by one.
TEST_P(AdminTest, UsageListsEachDayAndUserInTheRange) {
  const auto ann = ok(store().find_or_create_user("ann@example.org", std::nullopt, kNow));
  const auto bob = ok(store().find_or_create_user("bob@example.org", std::nullopt, kNow));
  use(ann.id, QuotaKind::ai_requests, 1, kNow - 2 * kDay);  // before the range
  use(ann.id, QuotaKind::ai_requests, 5, kNow - kDay);
  use(ann.id, QuotaKind::ai_tokens, 900, kNow - kDay);
  use(bob.id, QuotaKind::transcription_seconds, 61, kNow - kDay);
  use(ann.id, QuotaKind::ai_web_searches, 3, kNow - kDay);
  use(ann.id, QuotaKind::ai_requests, 2, kNow);
  use(bob.id, QuotaKind::transcripts, 1, kNow + kDay);  // after it

  const Finished run = admin({"usage", "--from", "2027-01-14", "--to", kToday});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Rows go by day, then address, and a user without use on a day gets no row: Bob is missing on
  // the 15th. The total adds the rows shown, so AI requests are 5 + 2 = 7, without the 1 from the
  // 13th.
  EXPECT_EQ(run.out,
            "Use per day from 2027-01-14 to 2027-01-15 (UTC).\n"
            "DAY         EMAIL            AI_REQUESTS  AI_TOKENS  TRANSCRIPTION_SECONDS  TRANSCRIPTS  "
            "AI_CACHE_WRITE_TOKENS  AI_CACHE_READ_TOKENS  AI_WEB_SEARCHES\n"
            "2027-01-14  ann@example.org            5        900                      0            0  "
            "                    0                     0                3\n"
            "2027-01-14  bob@example.org            0          0                     61            0  "
            "                    0                     0                0\n"
            "2027-01-15  ann@example.org            2          0                      0            0  "
            "                    0                     0                0\n"
            "total                                  7        900                     61            0  "
            "                    0                     0                3\n");

  // The same day at both ends is a valid range of one day, not an empty one.
  const auto json = admin_json({"usage", "--from", kToday, "--to", kToday});
  EXPECT_EQ(json["from"], kToday);
  EXPECT_EQ(json["to"], kToday);
  ASSERT_EQ(json["days"].size(), 1u);
  EXPECT_EQ(json["days"][0]["email"], "ann@example.org");
  EXPECT_EQ(json["days"][0]["ai_requests"], 2);
  EXPECT_EQ(json["total"]["ai_requests"], 2);

  // A range without use gets a sentence instead of a table with headings and a zero total.
  const Finished none = admin({"usage", "--from", "2027-02-01", "--to", "2027-02-03"});
  EXPECT_EQ(none.out, "No use from 2027-02-01 to 2027-02-03 (UTC).\n");
}

// Without dates: the seven days up to today. Use three days ago is inside whichever
// side of midnight the tool runs on, use eight days ago outside.
TEST_P(AdminTest, UsageWithoutDatesCoversTheLastSevenDays) {
  const auto eve = ok(store().find_or_create_user("eve@example.org", std::nullopt, kNow));
  const auto now = system_now();
  use(eve.id, QuotaKind::ai_requests, 3, now - 3 * kDay);
  // The large amount makes a window that is too wide easy to see: the total would be 103 instead
  // of 3. If midnight passes before the tool runs, the two uses are four and nine days back, still
  // on their own sides of the limit.
  use(eve.id, QuotaKind::ai_requests, 100, now - 8 * kDay);
  const auto json = admin_json({"usage"});
  EXPECT_EQ(json["total"]["ai_requests"], 3);
  // Days without use are left out, so seven days give one entry.
  ASSERT_EQ(json["days"].size(), 1u);
}

TEST_P(AdminTest, AnUnknownAddressIsABadArgument) {
  // The commands are well formed apart from the unknown address, so the lookup is what fails. The
  // third address contains SQL, which must be treated as plain text.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"revoke", "nobody@example.org"},
        {"disable", "nobody@example.org"},
        {"quota", "x'); drop table users; --@example.org", "ai_tokens", "--per-day", "5"}}) {
    const Finished run = admin(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_NE(run.err.find("No user has the address "), std::string::npos) << run.err;
    // Errors go to stderr alone, so a script reading stdout never takes one for a report.
    EXPECT_EQ(run.out, "");
  }
  // The empty list also shows that a failed quota command did not create the user it named.
  EXPECT_EQ(admin_json({"users"})["users"], nlohmann::json::array());  // and the table is still there
}

// A plain TEST on SQLite is enough here, since the refusals concern the command line and do not
// depend on the backend.
TEST(AdminCommandLine, ABadCommandOrArgumentExitsTwoWithASentence) {
  store::testing::TestDatabase database(store::testing::Backend::sqlite);
  ASSERT_TRUE(database.open());  // makes the file: these refusals are about the command only
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  // Each sentence is searched for as a part of stderr, so some stop before the message ends. Note
  // the near misses: 2027-02-30 has the right form but is not in the calendar, and "none" is valid
  // in the settings file but not as a user's limit.
  const std::vector<Case> cases{
      {{}, "Name a command."},
      {{"frobnicate"}, "\"frobnicate\" is not an admin command."},
      {{"users", "--verbose"}, "\"--verbose\" is not an option of zenlark-server admin."},
      {{"users", "--per-day", "5"}, "users does not take --per-day."},
      {{"users", "--day", "2027-02-30"}, "--day: \"2027-02-30\" is not a day: write it as YYYY-MM-DD"},
      {{"users", "extra"}, "Write it as: users [--day DAY]."},
      {{"revoke"}, "Write it as: revoke EMAIL."},
      {{"disable", "a@example.org", "b@example.org"}, "Write it as: disable EMAIL."},
      {{"quota", "a@example.org", "answers", "--per-day", "5"}, "\"answers\" is not a quota kind"},
      {{"quota", "a@example.org", "ai_tokens"}, "quota needs --per-minute, --per-day or both"},
      {{"quota", "a@example.org", "ai_tokens", "--per-day", "none"}, "--per-day takes a whole number or \"default\""},
      {{"quota", "a@example.org", "ai_tokens", "--per-day", "-3"}, "--per-day takes a whole number"},
      {{"quota", "a@example.org", "ai_tokens", "--per-day", "1", "--per-day", "2"}, "--per-day is given twice."},
      {{"quota", "a@example.org", "ai_tokens", "--per-minute"}, "--per-minute needs a value."},
      {{"usage", "--from", "2027-01-10", "--to", "2027-01-01"},
       "The days run backwards: --from 2027-01-10 is after --to 2027-01-01."},
      {{"usage", "--config", "/nonexistent/server.conf"}, "Can't read the config file /nonexistent/server.conf."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"admin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = http::testing::run_server_binary(args, {"ZENLARK_DATABASE=" + database.location()});
    // EXPECT lets the loop go on after a failure, and the sentence in the message tells which case
    // it was.
    EXPECT_EQ(run.exit_code, 2) << c.sentence << "\n" << run.err;
    EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.sentence;
  }
  // Help must work without a database, so no ZENLARK_DATABASE is passed.
  const Finished help = http::testing::run_server_binary({"admin", "help"}, {});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: zenlark-server admin"), std::string::npos);
}

// Exit code 1 means the database failed, as opposed to 2 for a command that was written wrongly,
// so scripts can tell them apart.
TEST(AdminCommandLine, ADatabaseThatCannotBeOpenedExitsOne) {
  const server::testing::TempDir dir;
  // The PostgreSQL location names the empty temporary directory as its host. libpq takes a host
  // starting with a slash as a socket directory, so connecting fails at once and needs no network.
  for (const std::string& location :
       {(dir.path() / "missing.sqlite3").string(), std::string("postgresql:///zenlark?host=") + dir.path().string()}) {
    const Finished run = http::testing::run_server_binary({"admin", "users"}, {"ZENLARK_DATABASE=" + location});
    EXPECT_EQ(run.exit_code, 1) << location << "\n" << run.err;
    // rfind with position 0 can match only at the start, so this tests for the prefix and picks
    // the message for that backend.
    EXPECT_NE(run.err.find(location.rfind("postgresql", 0) == 0 ? "The database can't be opened: "
                                                                : "There is no database at " + location),
              std::string::npos)
        << run.err;
  }
  // open_sqlite passes SQLITE_OPEN_CREATE, so the tool has to notice the missing file before it
  // opens the store.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.sqlite3"));  // not made by a mistyped path
}

}  // namespace
}  // namespace tolva::server::admin::testing
