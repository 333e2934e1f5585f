// The Store over either backend: the same parameterised SQL for SQLite and
// PostgreSQL, each call on a connection of its own from the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/pool.h"
#include "store/store.h"

namespace tolva::server::store {

// Implements Store by taking connections from one Pool, the class's sole data member, so no user,
// session or quota is cached here and state passes between calls through the database. Some calls
// pair up through a key: reserve answers a Reservation whose id settle needs later, and
// put_login_state files a state that take_login_state consumes. Rows come back as optional text
// cells, which the free cell readers below turn into typed values.
class SqlStore final : public Store {
 public:
  // Takes the factory by value and moves it into the pool. A constructor has no Result to return,
  // so it has no way to answer a failed connection as the calls below do.
  explicit SqlStore(ConnectionFactory factory) : pool_(std::move(factory)) {}

  Result<User> find_or_create_user(std::string_view email, std::optional<std::string> name, Seconds now) override;
  Result<std::optional<User>> find_user(std::string_view email) override;
  Result<bool> set_user_disabled(std::int64_t user_id, bool disabled) override;
  Result<void> set_user_quota(std::int64_t user_id, const QuotaOverride& quota) override;
  Result<std::vector<QuotaOverride>> user_quotas(std::int64_t user_id) override;
  Result<std::vector<UserWithUsage>> list_users(Seconds now) override;

  Result<void> put_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                              Seconds expires_at) override;
  Result<std::int64_t> count_email_codes_since(std::string_view email, Seconds since) override;
  Result<CodeCheck> check_email_code(std::string_view email, std::string_view code_hash, Seconds now,
                                     int max_wrong) override;
  Result<std::vector<Seconds>> email_code_times_since(std::string_view email, Seconds since) override;
  Result<SlotOutcome> take_sign_in_slot(std::string_view client, Seconds now, Seconds window,
                                        std::int64_t limit) override;
  Result<std::string> shared_secret(std::string_view name, std::string_view candidate) override;

  Result<void> create_session(const NewSession& session) override;
  Result<std::optional<ActiveSession>> use_session(std::string_view token_hash, Seconds now,
                                                   Seconds idle_since) override;
  Result<bool> revoke_session(std::string_view token_hash) override;
  Result<std::int64_t> revoke_user_sessions(std::int64_t user_id) override;

  Result<void> put_login_state(const LoginState& state) override;
  Result<std::optional<LoginState>> take_login_state(std::string_view state, Seconds now) override;

  // The asks are borrowed, not owned: the caller's array must outlive the call.
  Result<ReserveOutcome> reserve(std::int64_t user_id, std::span<const QuotaAsk> asks, Seconds now) override;
  Result<void> settle(const Reservation& reservation, std::span<const Usage> actual) override;
  Result<std::vector<DayUsage>> usage_by_day(Seconds from_day, Seconds to_day) override;

  Result<void> put_transcript(const Transcript& transcript) override;
  Result<std::optional<Transcript>> get_transcript(std::string_view video_id) override;

  Result<void> prune(Seconds now) override;

  // Hands out the member itself, so the reference must not outlive the store.
  Pool& pool() { return pool_; }

 private:
  Pool pool_;
};

// Cell readers for the text rows both backends return.
std::int64_t cell_int(const std::optional<std::string>& cell);
// An SQL NULL arrives as an empty optional, and this return type can keep it apart from the text
// "0". Quota limits depend on that: an empty limit means the default, while 0 is a real limit.
std::optional<std::int64_t> cell_opt_int(const std::optional<std::string>& cell);
std::string cell_text(const std::optional<std::string>& cell);

}  // namespace tolva::server::store
