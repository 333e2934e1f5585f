/*
 * Keeps accounts, quota overrides, e-mail codes, sign-in slots, sessions, login states and
 * transcripts in SQL that both backends accept. A typical method leases a connection from the
 * pool, runs its statements, turns text cells into typed values and gives the connection back when
 * the lease ends. Races between instances are settled in the database, mostly by single statements
 * whose RETURNING rows tell whether they took effect, otherwise by a write transaction. open_store
 * picks the backend and migrates the schema before handing the store out.
 */
#include "store/sql_store.h"

#include <algorithm>
#include <map>
#include <string>

#include "store/migrations.h"

namespace tolva::server::store {
namespace {

// Reads by position, so each query feeding it must list id, email, name, disabled, created_at in
// that order.
User user_from(const Row& row) {
  return User{cell_int(row[0]), cell_text(row[1]), row[2], cell_int(row[3]) != 0, cell_int(row[4])};
}

// A missing limit is stored as SQL NULL, which cell_opt_int turns back into nullopt.
Value opt_value(const std::optional<std::int64_t>& value) {
  if (value) return *value;
  return nullptr;
}

}  // namespace

// NULL reads as 0. std::stoll throws on text that is not a number, so use this for integer
// columns.
std::int64_t cell_int(const std::optional<std::string>& cell) {
  return cell ? std::stoll(*cell) : 0;
}

// Keeps NULL apart from 0, as a quota limit of 0 is not the same as no limit given.
std::optional<std::int64_t> cell_opt_int(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  return std::stoll(*cell);
}

std::string cell_text(const std::optional<std::string>& cell) {
  return cell.value_or(std::string());
}

Result<User> SqlStore::find_or_create_user(std::string_view email, std::optional<std::string> name, Seconds now) {
  // Each method taking an address normalises it first, so writes and lookups meet on the same key.
  const std::string address = normalise_email(email);
  if (address.empty()) return fail("An empty e-mail address cannot have an account.");
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // The view points into name, which lives until the query has run.
  Value name_value = name ? Value(std::string_view(*name)) : Value(nullptr);
  // A call without a name keeps the stored one, and a new name replaces it. DO UPDATE also makes
  // RETURNING yield the row of an existing account, which DO NOTHING would not; created_at stays
  // as first written.
  auto rows = (*db)->query(
      "INSERT INTO users (email, name, created_at) VALUES ($1, $2, $3) "
      "ON CONFLICT (email) DO UPDATE SET name = COALESCE(excluded.name, users.name) "
      "RETURNING id, email, name, disabled, created_at",
      {std::string_view(address), name_value, now});
  if (!rows.ok()) return fail(rows.error());
  if (rows->empty()) return fail("The database returned no account for the address.");
  return user_from(rows->front());
}

Result<std::optional<User>> SqlStore::find_user(std::string_view email) {
  const std::string address = normalise_email(email);
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows = (*db)->query("SELECT id, email, name, disabled, created_at FROM users WHERE email = $1",
                           {std::string_view(address)});
  if (!rows.ok()) return fail(rows.error());
  // An unknown address is a success holding nullopt, distinct from a database error.
  if (rows->empty()) return std::optional<User>();
  return std::optional<User>(user_from(rows->front()));
}

Result<bool> SqlStore::set_user_disabled(std::int64_t user_id, bool disabled) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows = (*db)->query("UPDATE users SET disabled = $2 WHERE id = $1 RETURNING id",
                           {user_id, std::int64_t{disabled ? 1 : 0}});
  if (!rows.ok()) return fail(rows.error());
  // True means the account exists, even if the flag already had this value. Sessions are not
  // revoked here; use_session refuses them while the account is disabled.
  return !rows->empty();
}

Result<void> SqlStore::set_user_quota(std::int64_t user_id, const QuotaOverride& quota) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Replaces both limits at once: leaving one out of the override clears its stored value and does
  // not keep it.
  auto rows = (*db)->query(
      "INSERT INTO user_quotas (user_id, kind, per_minute, per_day) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (user_id, kind) DO UPDATE SET per_minute = excluded.per_minute, per_day = excluded.per_day",
      {user_id, quota_kind_name(quota.kind), opt_value(quota.per_minute), opt_value(quota.per_day)});
  if (!rows.ok()) return fail(rows.error());
  return {};
}

Result<std::vector<QuotaOverride>> SqlStore::user_quotas(std::int64_t user_id) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows =
      (*db)->query("SELECT kind, per_minute, per_day FROM user_quotas WHERE user_id = $1 ORDER BY kind", {user_id});
  if (!rows.ok()) return fail(rows.error());
  std::vector<QuotaOverride> quotas;
  for (const Row& row : *rows) {
    // A row whose kind this build does not recognise is skipped and does not fail the call.
    if (auto kind = parse_quota_kind(cell_text(row[0]))) {
      quotas.push_back(QuotaOverride{*kind, cell_opt_int(row[1]), cell_opt_int(row[2])});
    }
  }
  return quotas;
}

// Reads accounts, overrides and today's usage with three queries and joins them in memory,
// avoiding a query per user.
Result<std::vector<UserWithUsage>> SqlStore::list_users(Seconds now) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto users = (*db)->query("SELECT id, email, name, disabled, created_at FROM users ORDER BY email", {});
  if (!users.ok()) return fail(users.error());
  auto quotas = (*db)->query("SELECT user_id, kind, per_minute, per_day FROM user_quotas ORDER BY kind", {});
  if (!quotas.ok()) return fail(quotas.error());
  // Matches the day window containing now exactly; a user without a row for today gets an empty
  // list.
  auto usage =
      (*db)->query("SELECT user_id, kind, used FROM usage_windows WHERE span = $1 AND start = $2 ORDER BY kind",
                   {kDay, window_start(Window::day, now)});
  if (!usage.ok()) return fail(usage.error());
  std::vector<UserWithUsage> out;
  std::map<std::int64_t, std::size_t> index;
  for (const Row& row : *users) {
    // Taken before the push, so the size is the position the new entry will get.
    index[cell_int(row[0])] = out.size();
    out.push_back(UserWithUsage{user_from(row), {}, {}});
  }
  for (const Row& row : *quotas) {
    // The three reads share no transaction, so a row may belong to an account created after the
    // first one; it is left out.
    auto at = index.find(cell_int(row[0]));
    auto kind = parse_quota_kind(cell_text(row[1]));
    if (at != index.end() && kind) {
      out[at->second].quotas.push_back(QuotaOverride{*kind, cell_opt_int(row[2]), cell_opt_int(row[3])});
    }
  }
  for (const Row& row : *usage) {
    auto at = index.find(cell_int(row[0]));
    auto kind = parse_usage_kind(cell_text(row[1]));
    if (at != index.end() && kind) out[at->second].today.push_back(Usage{*kind, cell_int(row[2])});
  }
  return out;
}

Result<void> SqlStore::put_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                                      Seconds expires_at) {
  const std::string address = normalise_email(email);
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Declared after the lease and so destroyed before it: on an early return the rollback runs
  // while the connection is still held, not after it is back in the pool.
  Transaction tx(**db);
  if (auto begun = tx.begin(); !begun.ok()) return begun;
  // An address has one code at a time. A new code overwrites the old one and clears its wrong
  // tries and used flag, so the earlier code stops working.
  auto put = (*db)->query(
      "INSERT INTO email_codes (email, code_hash, expires_at, wrong_tries, used) VALUES ($1, $2, $3, 0, 0) "
      "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, "
      "wrong_tries = 0, used = 0",
      {std::string_view(address), code_hash, expires_at});
  if (!put.ok()) return fail(put.error());
  // Logged in the same transaction, so a stored code is always counted as a send.
  auto sent =
      (*db)->query("INSERT INTO email_sends (email, sent_at) VALUES ($1, $2)", {std::string_view(address), now});
  if (!sent.ok()) return fail(sent.error());
  return tx.commit();
}

Result<std::int64_t> SqlStore::count_email_codes_since(std::string_view email, Seconds since) {
  const std::string address = normalise_email(email);
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Counts the send log because email_codes keeps a single row per address. The bound is
  // inclusive.
  auto rows = (*db)->query("SELECT COUNT(*) FROM email_sends WHERE email = $1 AND sent_at >= $2",
                           {std::string_view(address), since});
  if (!rows.ok()) return fail(rows.error());
  return rows->empty() ? 0 : cell_int(rows->front()[0]);
}

// Each step is one statement, so the consume and the increment are atomic on
// their own; two checks racing with the right code consume it once.
Result<CodeCheck> SqlStore::check_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                                             int max_wrong) {
  const std::string address = normalise_email(email);
  // Widened because Value has no alternative for int.
  const std::int64_t cap = max_wrong;
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Matching, unused, unexpired and below the cap are tested in the same statement that marks the
  // code used, so of two callers with the right code the second gets no row here.
  auto consumed = (*db)->query(
      "UPDATE email_codes SET used = 1 WHERE email = $1 AND code_hash = $2 AND used = 0 AND wrong_tries < $3 "
      "AND expires_at > $4 RETURNING wrong_tries",
      {std::string_view(address), code_hash, cap, now});
  if (!consumed.ok()) return fail(consumed.error());
  if (!consumed->empty()) {
    return CodeCheck{CodeOutcome::accepted, static_cast<int>(cell_int(consumed->front()[0]))};
  }
  // Reached when nothing was consumed. A live code gets one more wrong try: with max_wrong 5, five
  // wrong codes take the count from 0 to 5, and from then on neither update matches, so even the
  // right code is refused.
  auto counted = (*db)->query(
      "UPDATE email_codes SET wrong_tries = wrong_tries + 1 WHERE email = $1 AND used = 0 AND wrong_tries < $2 "
      "AND expires_at > $3 RETURNING wrong_tries",
      {std::string_view(address), cap, now});
  if (!counted.ok()) return fail(counted.error());
  if (!counted->empty()) return CodeCheck{CodeOutcome::wrong, static_cast<int>(cell_int(counted->front()[0]))};
  // Neither update matched, so this read just finds the reason to report.
  auto state = (*db)->query("SELECT wrong_tries, used, expires_at FROM email_codes WHERE email = $1",
                            {std::string_view(address)});
  if (!state.ok()) return fail(state.error());
  if (state->empty()) return CodeCheck{CodeOutcome::none, 0};
  const Row& row = state->front();
  const int tries = static_cast<int>(cell_int(row[0]));
  // Tested before expiry, so a used code is reported as none even after its time has passed.
  if (cell_int(row[1]) != 0) return CodeCheck{CodeOutcome::none, tries};
  if (cell_int(row[2]) <= now) return CodeCheck{CodeOutcome::expired, tries};
  // The code exists, is unused and has not expired, which leaves the cap as the reason.
  return CodeCheck{CodeOutcome::too_many_attempts, tries};
}

Result<std::vector<Seconds>> SqlStore::email_code_times_since(std::string_view email, Seconds since) {
  const std::string address = normalise_email(email);
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Oldest first, with the same inclusive bound as count_email_codes_since.
  auto rows = (*db)->query("SELECT sent_at FROM email_sends WHERE email = $1 AND sent_at >= $2 ORDER BY sent_at",
                           {std::string_view(address), since});
  if (!rows.ok()) return fail(rows.error());
  std::vector<Seconds> times;
  for (const Row& row : *rows) times.push_back(cell_int(row[0]));
  return times;
}

// The count and the insert share a write transaction that holds the client's lock
// (SQLite's write lock; on PostgreSQL an advisory lock on the client), so racing
// callers on any number of instances never take more than the limit.
Result<SlotOutcome> SqlStore::take_sign_in_slot(std::string_view client, Seconds now, Seconds window,
                                                std::int64_t limit) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  Transaction tx(**db);
  if (auto begun = tx.begin(); !begun.ok()) return fail(begun.error());
  if ((*db)->dialect() == Dialect::postgres) {
    // The lock ends with the transaction, on commit and rollback alike. Two clients whose names
    // hash alike merely wait for each other; the count below still goes by the full name.
    auto locked = (*db)->query("SELECT pg_advisory_xact_lock(7300242, hashtext($1))", {client});
    if (!locked.ok()) return fail(locked.error());
  }
  // An attempt exactly window seconds old no longer counts.
  auto rows = (*db)->query("SELECT COUNT(*), MIN(at) FROM sign_in_attempts WHERE client = $1 AND at > $2",
                           {client, now - window});
  if (!rows.ok()) return fail(rows.error());
  const std::int64_t count = rows->empty() ? 0 : cell_int(rows->front()[0]);
  if (count >= limit) {
    const Seconds oldest = rows->empty() ? now : cell_int(rows->front()[1]);
    // The wait lasts until the oldest counted attempt leaves the window: with window 60, now 1000
    // and oldest 950 it is 10 seconds. With a limit of 0 and no attempts MIN is NULL and reads as
    // 0, giving 60 - 1000 = -940, which the max lifts to 1. Returning without a commit rolls back,
    // so refused attempts are not recorded and do not lengthen the wait.
    return SlotOutcome{false, std::max<Seconds>(1, oldest + window - now)};
  }
  auto put = (*db)->query("INSERT INTO sign_in_attempts (client, at) VALUES ($1, $2)", {client, now});
  if (!put.ok()) return fail(put.error());
  if (auto done = tx.commit(); !done.ok()) return fail(done.error());
  return SlotOutcome{true, 0};
}

Result<std::string> SqlStore::shared_secret(std::string_view name, std::string_view candidate) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // The first candidate stored under a name wins, and later ones change nothing.
  auto put = (*db)->query("INSERT INTO shared_secrets (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
                          {name, candidate});
  if (!put.ok()) return fail(put.error());
  // Read back because the stored value may be another instance's candidate; callers must use the
  // returned value, not their own.
  auto rows = (*db)->query("SELECT value FROM shared_secrets WHERE name = $1", {name});
  if (!rows.ok()) return fail(rows.error());
  if (rows->empty()) return fail("The database kept no shared secret.");
  return cell_text(rows->front()[0]);
}

Result<void> SqlStore::create_session(const NewSession& session) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // $3 fills both created_at and last_used, so a new session starts its idle time at creation.
  auto rows = (*db)->query(
      "INSERT INTO sessions (token_hash, user_id, created_at, last_used, expires_at, revoked) "
      "VALUES ($1, $2, $3, $3, $4, 0)",
      {std::string_view(session.token_hash), session.user_id, session.created_at, session.expires_at});
  if (!rows.ok()) return fail(rows.error());
  return {};
}

Result<std::optional<ActiveSession>> SqlStore::use_session(std::string_view token_hash, Seconds now,
                                                           Seconds idle_since) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Checks and renews in one statement, so a session that is revoked, expired, idle too long or
  // owned by a disabled user is not renewed. With idle_since 700, a last_used of 700 passes and
  // 699 does not. Since expires_at is not moved, use cannot stretch a session past its end.
  auto renewed = (*db)->query(
      "UPDATE sessions SET last_used = $2 WHERE token_hash = $1 AND revoked = 0 AND expires_at > $2 "
      "AND last_used >= $3 AND user_id IN (SELECT id FROM users WHERE disabled = 0) "
      "RETURNING user_id, created_at, expires_at",
      {token_hash, now, idle_since});
  if (!renewed.ok()) return fail(renewed.error());
  if (renewed->empty()) return std::optional<ActiveSession>();
  const Row& session = renewed->front();
  auto user =
      (*db)->query("SELECT id, email, name, disabled, created_at FROM users WHERE id = $1", {cell_int(session[0])});
  if (!user.ok()) return fail(user.error());
  // The account may have been deleted or disabled between the two statements, so both are checked
  // again.
  if (user->empty()) return std::optional<ActiveSession>();
  User owner = user_from(user->front());
  if (owner.disabled) return std::optional<ActiveSession>();
  return std::optional<ActiveSession>(ActiveSession{std::move(owner), cell_int(session[1]), cell_int(session[2])});
}

Result<bool> SqlStore::revoke_session(std::string_view token_hash) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows = (*db)->query("UPDATE sessions SET revoked = 1 WHERE token_hash = $1 AND revoked = 0 RETURNING user_id",
                           {token_hash});
  if (!rows.ok()) return fail(rows.error());
  // True for the call that actually revoked it; an unknown or already revoked token gives false.
  return !rows->empty();
}

Result<std::int64_t> SqlStore::revoke_user_sessions(std::int64_t user_id) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows =
      (*db)->query("UPDATE sessions SET revoked = 1 WHERE user_id = $1 AND revoked = 0 RETURNING user_id", {user_id});
  if (!rows.ok()) return fail(rows.error());
  // RETURNING gives one row per session changed, so the row count is the answer. Sessions that
  // have expired but are not yet pruned are counted too.
  return static_cast<std::int64_t>(rows->size());
}

Result<void> SqlStore::put_login_state(const LoginState& state) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // A plain insert: state is the primary key, so a repeated value fails and cannot overwrite a
  // pending login.
  auto rows = (*db)->query(
      "INSERT INTO login_states (state, nonce, pkce_verifier, redirect_uri, expires_at) VALUES ($1, $2, $3, $4, $5)",
      {std::string_view(state.state), std::string_view(state.nonce), std::string_view(state.pkce_verifier),
       std::string_view(state.redirect_uri), state.expires_at});
  if (!rows.ok()) return fail(rows.error());
  return {};
}

// The delete is the take: of two racing callbacks with one state, one gets the row.
Result<std::optional<LoginState>> SqlStore::take_login_state(std::string_view state, Seconds now) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows = (*db)->query(
      "DELETE FROM login_states WHERE state = $1 RETURNING state, nonce, pkce_verifier, redirect_uri, expires_at",
      {state});
  if (!rows.ok()) return fail(rows.error());
  if (rows->empty()) return std::optional<LoginState>();
  const Row& row = rows->front();
  LoginState taken{cell_text(row[0]), cell_text(row[1]), cell_text(row[2]), cell_text(row[3]), cell_int(row[4])};
  // An expired state has been deleted as well, and the caller sees the same nullopt as for an
  // unknown one.
  if (taken.expires_at <= now) return std::optional<LoginState>();
  return std::optional<LoginState>(std::move(taken));
}

Result<void> SqlStore::put_transcript(const Transcript& transcript) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // A newer fetch replaces the text and its time together, so the two always match.
  auto rows = (*db)->query(
      "INSERT INTO transcripts (video_id, text, fetched_at) VALUES ($1, $2, $3) "
      "ON CONFLICT (video_id) DO UPDATE SET text = excluded.text, fetched_at = excluded.fetched_at",
      {std::string_view(transcript.video_id), std::string_view(transcript.text), transcript.fetched_at});
  if (!rows.ok()) return fail(rows.error());
  return {};
}

Result<std::optional<Transcript>> SqlStore::get_transcript(std::string_view video_id) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // No age limit is applied; fetched_at goes back with the text so the caller can judge.
  auto rows = (*db)->query("SELECT video_id, text, fetched_at FROM transcripts WHERE video_id = $1", {video_id});
  if (!rows.ok()) return fail(rows.error());
  if (rows->empty()) return std::optional<Transcript>();
  const Row& row = rows->front();
  return std::optional<Transcript>(Transcript{cell_text(row[0]), cell_text(row[1]), cell_int(row[2])});
}

// Deletes rows that have outlived their use. Day windows and transcripts are not touched, so usage
// history stays.
Result<void> SqlStore::prune(Seconds now) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  // Expired codes stay a day so a late try still hears "expired"; sends an hour+ for the throttle.
  const std::pair<std::string_view, Seconds> steps[] = {
      {"DELETE FROM email_codes WHERE expires_at <= $1", now - kDay},
      {"DELETE FROM email_sends WHERE sent_at < $1", now - kDay},
      {"DELETE FROM login_states WHERE expires_at <= $1", now},
      {"DELETE FROM sign_in_attempts WHERE at < $1", now - kDay},
      {"DELETE FROM sessions WHERE expires_at <= $1", now},
      {"DELETE FROM usage_windows WHERE span = 60 AND start < $1", now - 3600},
      // Left by an instance that died mid-request: their day is over and keeps the estimate.
      {"DELETE FROM reservation_items WHERE reservation_id IN (SELECT id FROM reservations WHERE day_start < $1)",
       now - 2 * kDay},
      {"DELETE FROM reservations WHERE day_start < $1", now - 2 * kDay},
  };
  // Runs in the listed order, with reservation items before the reservations their subquery looks
  // up. There is no enclosing transaction: if one delete fails, the earlier ones stand and a later
  // call can do the rest.
  for (const auto& [sql, cutoff] : steps) {
    if (auto done = (*db)->query(sql, {cutoff}); !done.ok()) return fail(done.error());
  }
  return {};
}

Result<std::unique_ptr<Store>> open_store(std::string_view location) {
  const std::string where(location);
  ConnectionFactory factory;
  // Anything without one of these two prefixes is taken as a SQLite path, so a mistyped scheme
  // would be treated as a file name.
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
    // Captures a copy, because the pool calls the factory long after location may be gone.
    factory = [where] { return open_postgres(where); };
  } else if (where.empty()) {
    return fail("No database is configured: give a file path or a postgresql:// URL.");
  } else {
    factory = [where] { return open_sqlite(where); };
  }
  auto store = std::make_unique<SqlStore>(std::move(factory));
  {
    // Opening and migrating here makes a bad location or a failed step surface at start and not on
    // the first request. The inner scope gives the connection back before the store is returned.
    auto db = store->pool().take();
    if (!db.ok()) return fail(db.error());
    if (auto migrated = migrate(**db, schema_migrations()); !migrated.ok()) return fail(migrated.error());
  }
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace tolva::server::store
