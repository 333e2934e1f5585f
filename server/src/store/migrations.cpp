/*
 * Brings a database's schema up to date by running the numbered steps it has not recorded yet.
 * migrate takes a lock suited to the dialect, makes sure the migrations table exists, and hands
 * the steps one by one to apply_step, which runs a step's SQL and records its version in the same
 * transaction. SQLite does the whole run in one transaction, while PostgreSQL commits step by step
 * under a session-wide advisory lock.
 */
#include "store/migrations.h"

#include <ctime>
#include <string>

namespace tolva::server::store {
namespace {

// The key is any fixed number shared by every instance of this server.
constexpr std::string_view kLock = "SELECT pg_advisory_lock(7300241)";
// Must name the same key as kLock, or the lock stays held by the session.
constexpr std::string_view kUnlock = "SELECT pg_advisory_unlock(7300241)";

// Steps run in array order, and a recorded version is never run again, so editing an old step does
// not reach databases that already have it: a change needs a new entry with a new version. Within
// a step a table must come after the ones it references. Flags are BIGINT 0 or 1 because Value
// carries integers and text but no booleans.
constexpr Migration kSchema[] = {
    {1, R"sql(
CREATE TABLE users (
  id {id},
  email TEXT NOT NULL UNIQUE,
  name TEXT,
  disabled BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE user_quotas (
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  per_minute BIGINT,
  per_day BIGINT,
  PRIMARY KEY (user_id, kind)
);
CREATE TABLE email_codes (
  email TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  wrong_tries BIGINT NOT NULL DEFAULT 0,
  used BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE email_sends (
  id {id},
  email TEXT NOT NULL,
  sent_at BIGINT NOT NULL
);
CREATE INDEX email_sends_by_address ON email_sends (email, sent_at);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  last_used BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  revoked BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX sessions_by_user ON sessions (user_id);
CREATE TABLE login_states (
  state TEXT PRIMARY KEY,
  nonce TEXT NOT NULL,
  pkce_verifier TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE TABLE usage_windows (
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  span BIGINT NOT NULL,
  start BIGINT NOT NULL,
  used BIGINT NOT NULL,
  PRIMARY KEY (user_id, kind, span, start)
);
CREATE TABLE reservations (
  id {id},
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  minute_start BIGINT NOT NULL,
  day_start BIGINT NOT NULL
);
CREATE TABLE reservation_items (
  reservation_id BIGINT NOT NULL REFERENCES reservations(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  amount BIGINT NOT NULL,
  PRIMARY KEY (reservation_id, kind)
);
CREATE TABLE transcripts (
  video_id TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  fetched_at BIGINT NOT NULL
);
)sql"},
    {2, R"sql(
CREATE TABLE sign_in_attempts (
  id {id},
  client TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX sign_in_attempts_by_client ON sign_in_attempts (client, at);
CREATE TABLE shared_secrets (
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql"},
};

// Each "{id}" becomes the full column type, primary key included, so a table using it must not
// declare another one.
std::string for_dialect(std::string_view sql, Dialect dialect) {
  const std::string_view id = dialect == Dialect::sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                                         : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  std::string out(sql);
  // The search resumes after the inserted text: a match at 30 with the 33-character SQLite type
  // continues at 63.
  for (auto at = out.find("{id}"); at != std::string::npos; at = out.find("{id}", at + id.size())) {
    out.replace(at, 4, id);
  }
  return out;
}

// Run on each start, so it has to succeed when the table is already there.
constexpr std::string_view kCreateMigrations =
    "CREATE TABLE IF NOT EXISTS migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)";

// One step, inside the caller's transaction; a step already recorded is skipped.
Result<void> apply_step(Connection& connection, const Migration& step) {
  // The caller already holds the migration lock, so no other instance can record the version
  // between this read and the insert below.
  auto seen = connection.query("SELECT version FROM migrations WHERE version = $1", {std::int64_t{step.version}});
  if (!seen.ok()) return fail(seen.error());
  if (!seen->empty()) return {};
  // A step holds several statements without parameters, which is why it goes through script and
  // not query.
  if (auto ran = connection.script(for_dialect(step.sql, connection.dialect())); !ran.ok()) {
    return fail("The database schema step " + std::to_string(step.version) + " failed: " + ran.error());
  }
  // Sharing the transaction with the step's SQL means a version is recorded exactly when its
  // tables exist.
  auto noted = connection.query("INSERT INTO migrations (version, applied_at) VALUES ($1, $2)",
                                {std::int64_t{step.version}, static_cast<std::int64_t>(std::time(nullptr))});
  if (!noted.ok()) return fail(noted.error());
  return {};
}

// All steps stand or fall together: if step 2 fails, the early return rolls back step 1 and the
// migrations table too.
Result<void> migrate_sqlite(Connection& connection, std::span<const Migration> steps) {
  // The write lock is the migration lock: taken before reading what is applied.
  Transaction tx(connection);
  if (auto begun = tx.begin(); !begun.ok()) return begun;
  if (auto made = connection.script(kCreateMigrations); !made.ok()) return made;
  for (const Migration& step : steps) {
    if (auto applied = apply_step(connection, step); !applied.ok()) return applied;
  }
  return tx.commit();
}

// The caller must hold the advisory lock. Each step commits alone, so if step 2 fails, step 1
// stays recorded and the next start resumes at step 2.
Result<void> migrate_postgres_locked(Connection& connection, std::span<const Migration> steps) {
  // Needs the lock as well, since PostgreSQL can raise a duplicate error when two sessions run the
  // same CREATE TABLE IF NOT EXISTS at once.
  if (auto made = connection.script(kCreateMigrations); !made.ok()) return made;
  for (const Migration& step : steps) {
    Transaction tx(connection);
    if (auto begun = tx.begin(); !begun.ok()) return begun;
    if (auto applied = apply_step(connection, step); !applied.ok()) return applied;
    if (auto done = tx.commit(); !done.ok()) return done;
  }
  return {};
}

}  // namespace

std::span<const Migration> schema_migrations() {
  return kSchema;
}

Result<void> migrate(Connection& connection, std::span<const Migration> steps) {
  if (connection.dialect() == Dialect::sqlite) return migrate_sqlite(connection, steps);
  // Waits until another instance holding the lock has finished; its steps are then seen as
  // recorded and skipped.
  if (auto locked = connection.script(kLock); !locked.ok()) return locked;
  auto applied = migrate_postgres_locked(connection, steps);
  // Runs after a failure too: the advisory lock belongs to the session, not a transaction, so a
  // connection kept open would go on blocking other instances.
  auto unlocked = connection.script(kUnlock);
  // The migration's own error takes precedence over one from unlocking.
  if (!applied.ok()) return applied;
  return unlocked;
}

}  // namespace tolva::server::store
