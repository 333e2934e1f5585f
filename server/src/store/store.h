// The one interface the server's areas keep their state through, backed by SQLite
// (a file path) or PostgreSQL (a postgresql:// URL).
//
// The calls are blocking and thread-safe: each takes a connection from the backend's
// own pool for its duration. The network loop never calls them directly; it goes
// through AsyncStore (async_store.h), which runs them on a small worker pool and
// posts the completion back to the caller's executor. One blocking core keeps the
// SQL and its atomicity rules in one place for both databases, at the cost of a
// thread per concurrent query, which a pool of a few threads bounds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/types.h"

namespace tolva::server::store {

class Store {
 public:
  virtual ~Store() = default;

  // Users. E-mail addresses are normalised (normalise_email) by every call.
  virtual Result<User> find_or_create_user(std::string_view email, std::optional<std::string> name, Seconds now) = 0;
  virtual Result<std::optional<User>> find_user(std::string_view email) = 0;
  virtual Result<bool> set_user_disabled(std::int64_t user_id, bool disabled) = 0;  // false: no such user
  virtual Result<void> set_user_quota(std::int64_t user_id, const QuotaOverride& quota) = 0;
  virtual Result<std::vector<QuotaOverride>> user_quotas(std::int64_t user_id) = 0;
  virtual Result<std::vector<UserWithUsage>> list_users(Seconds now) = 0;

  // E-mail codes: one live code per address; a new one replaces the old (and its tries).
  virtual Result<void> put_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                                      Seconds expires_at) = 0;
  virtual Result<std::int64_t> count_email_codes_since(std::string_view email, Seconds since) = 0;
  // Consumes the code when it matches (once), else counts a wrong try; after
  // max_wrong wrong tries every check is refused until a new code is put.
  virtual Result<CodeCheck> check_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                                             int max_wrong) = 0;
  // When codes went to the address at or after `since`, oldest first.
  virtual Result<std::vector<Seconds>> email_code_times_since(std::string_view email, Seconds since) = 0;

  // Sign-in attempts per client address, counted in the store so every instance
  // sees them: a slot is taken when fewer than `limit` were taken in the last
  // `window` seconds; a refused attempt takes none.
  virtual Result<SlotOutcome> take_sign_in_slot(std::string_view client, Seconds now, Seconds window,
                                                std::int64_t limit) = 0;

  // A secret every instance on this database shares, made from `candidate` by the
  // first caller and answered unchanged ever after.
  virtual Result<std::string> shared_secret(std::string_view name, std::string_view candidate) = 0;

  // Sessions. use_session accepts a session that is not revoked, not past its
  // expiry, used since idle_since, and whose user is not disabled; it renews the
  // last use.
  virtual Result<void> create_session(const NewSession& session) = 0;
  virtual Result<std::optional<ActiveSession>> use_session(std::string_view token_hash, Seconds now,
                                                           Seconds idle_since) = 0;
  virtual Result<bool> revoke_session(std::string_view token_hash) = 0;
  virtual Result<std::int64_t> revoke_user_sessions(std::int64_t user_id) = 0;

  // OpenID Connect login states: taken at most once, and only before expiry.
  virtual Result<void> put_login_state(const LoginState& state) = 0;
  virtual Result<std::optional<LoginState>> take_login_state(std::string_view state, Seconds now) = 0;

  // Quotas. A reservation passes only if every ask fits its minute and day
  // windows (used + amount <= limit); it is all or nothing. settle replaces the
  // reserved amounts by the real ones in the windows the reservation was made in.
  virtual Result<ReserveOutcome> reserve(std::int64_t user_id, std::span<const QuotaAsk> asks, Seconds now) = 0;
  virtual Result<void> settle(const Reservation& reservation, std::span<const Usage> actual) = 0;
  virtual Result<std::vector<DayUsage>> usage_by_day(Seconds from_day, Seconds to_day) = 0;

  // Transcripts by video id.
  virtual Result<void> put_transcript(const Transcript& transcript) = 0;
  virtual Result<std::optional<Transcript>> get_transcript(std::string_view video_id) = 0;

  // Drops expired codes, states, sessions and old minute windows.
  virtual Result<void> prune(Seconds now) = 0;
};

// Opens (and migrates) the store at `location`: a postgresql:// (or postgres://)
// URL, else an SQLite file path.
Result<std::unique_ptr<Store>> open_store(std::string_view location);

}  // namespace tolva::server::store
