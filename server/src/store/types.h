// Records the store hands to the rest of the server. Times are Unix seconds (UTC);
// secrets (codes, tokens) only ever arrive here as hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolva::server::store {

using Seconds = std::int64_t;

struct User {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  bool disabled = false;
  Seconds created_at = 0;
};

// The first four have quotas. The rest are only recorded (per user and day, in
// the same windows, settled beside the others): what an answer used that its
// quotas do not limit on their own.
enum class QuotaKind {
  ai_requests,
  ai_tokens,
  transcription_seconds,
  transcripts,
  ai_cache_write_tokens,
  ai_cache_read_tokens,
  ai_web_searches,
};
inline constexpr QuotaKind kAllQuotaKinds[] = {QuotaKind::ai_requests, QuotaKind::ai_tokens,
                                               QuotaKind::transcription_seconds, QuotaKind::transcripts};
inline constexpr QuotaKind kRecordedOnlyKinds[] = {QuotaKind::ai_cache_write_tokens, QuotaKind::ai_cache_read_tokens,
                                                   QuotaKind::ai_web_searches};
inline constexpr QuotaKind kAllUsageKinds[] = {QuotaKind::ai_requests,           QuotaKind::ai_tokens,
                                               QuotaKind::transcription_seconds, QuotaKind::transcripts,
                                               QuotaKind::ai_cache_write_tokens, QuotaKind::ai_cache_read_tokens,
                                               QuotaKind::ai_web_searches};
bool has_quota(QuotaKind kind);
std::string_view quota_kind_name(QuotaKind kind);
// A kind with a quota (what limits are set for).
std::optional<QuotaKind> parse_quota_kind(std::string_view name);
// Any kind, recorded-only ones too (what stored use is read as).
std::optional<QuotaKind> parse_usage_kind(std::string_view name);

enum class Window { minute, day };
inline constexpr Seconds kMinute = 60;
inline constexpr Seconds kDay = 86400;

// A per-user override; an empty limit means "use the configured default".
struct QuotaOverride {
  QuotaKind kind = QuotaKind::ai_requests;
  std::optional<std::int64_t> per_minute;
  std::optional<std::int64_t> per_day;
};

// One part of a reservation: the amount and the limits in force for this user
// (resolved by the caller from defaults and overrides; empty = unlimited).
struct QuotaAsk {
  QuotaKind kind = QuotaKind::ai_requests;
  std::int64_t amount = 0;
  std::optional<std::int64_t> per_minute;
  std::optional<std::int64_t> per_day;
};

struct Usage {
  QuotaKind kind = QuotaKind::ai_requests;
  std::int64_t amount = 0;
};

struct Reservation {
  std::int64_t id = 0;
};

struct QuotaRefusal {
  QuotaKind kind = QuotaKind::ai_requests;
  Window window = Window::minute;
  Seconds retry_after = 0;  // until the window resets
};

using ReserveOutcome = std::variant<Reservation, QuotaRefusal>;

struct UserWithUsage {
  User user;
  std::vector<QuotaOverride> quotas;
  std::vector<Usage> today;  // kinds with any use today
};

struct DayUsage {
  std::int64_t user_id = 0;
  std::string email;
  Seconds day = 0;  // start of the UTC day
  QuotaKind kind = QuotaKind::ai_requests;
  std::int64_t amount = 0;
};

enum class CodeOutcome { accepted, wrong, expired, too_many_attempts, none };

struct CodeCheck {
  CodeOutcome outcome = CodeOutcome::none;
  int wrong_tries = 0;  // after this check
};

struct SlotOutcome {
  bool taken = false;
  Seconds retry_after = 0;  // when refused: until the oldest attempt leaves the window
};

struct NewSession {
  std::string token_hash;
  std::int64_t user_id = 0;
  Seconds created_at = 0;
  Seconds expires_at = 0;
};

struct ActiveSession {
  User user;
  Seconds created_at = 0;
  Seconds expires_at = 0;
};

struct LoginState {
  std::string state;
  std::string nonce;
  std::string pkce_verifier;
  std::string redirect_uri;
  Seconds expires_at = 0;
};

struct Transcript {
  std::string video_id;
  std::string text;
  Seconds fetched_at = 0;
};

// Trimmed, ASCII lower case: the one form addresses are stored and looked up in.
std::string normalise_email(std::string_view email);

Seconds window_start(Window window, Seconds now);

}  // namespace tolva::server::store
