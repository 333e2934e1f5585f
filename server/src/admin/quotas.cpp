// quota: one user's limits of one kind.
#include "admin/commands.h"
#include "admin/table.h"
#include "quota/quota.h"

namespace tolva::server::admin {
namespace {

// Only a change marked as given touches the limit; otherwise the stored value stays, so a command
// can alter one limit and keep the other.
void apply(const LimitChange& change, std::optional<std::int64_t>& limit) {
  if (change.given) limit = change.limit;
}

struct InForce {
  std::optional<std::int64_t> limit;  // none: no limit
  bool own = false;                   // set for this user, not the server's default
};

// The user's own value wins even when it is 0 or above the default. Own 50 with a default of 20
// gives 50; no own value and no default gives no limit, reported as the server's default.
InForce in_force(const std::optional<std::int64_t>& own, const std::optional<std::int64_t>& fallback) {
  return own ? InForce{own, true} : InForce{fallback, false};
}

std::string describe(const InForce& limit, const char* per) {
  return (limit.limit ? std::to_string(*limit.limit) : std::string("no limit")) + " a " + per +
         (limit.own ? " (set for this user)" : " (the server's default)");
}

// No limit becomes null, which scripts can tell apart from a limit of 0.
nlohmann::json to_json(const InForce& limit) {
  return {{"limit", limit.limit ? nlohmann::json(*limit.limit) : nlohmann::json()},
          {"source", limit.own ? "user" : "default"}};
}

}  // namespace

Outcome set_quota(store::Store& store, const SetQuota& command, const Config& config) {
  auto found = find_user(store, command.email);
  if (!found.user) return found.outcome;
  auto quotas = store.user_quotas(found.user->id);
  if (!quotas) return store_failed("Reading the user's quotas", quotas.error());
  // Both limits are saved together, so the override starts from the one stored for this kind.
  // Without that, a command that changes only the minute limit would save an empty day limit over
  // the user's own.
  store::QuotaOverride quota{command.kind, std::nullopt, std::nullopt};
  for (const auto& existing : *quotas) {
    if (existing.kind == command.kind) quota = existing;
  }
  apply(command.per_minute, quota.per_minute);
  apply(command.per_day, quota.per_day);
  if (auto saved = store.set_user_quota(found.user->id, quota); !saved) {
    return store_failed("Setting the user's quota", saved.error());
  }
  // The answer is worked out from the override just saved plus the configured defaults, so it
  // shows what now applies and not only what the command changed.
  const auto& fallback = quota::defaults_for(config, command.kind);
  const InForce minute = in_force(quota.per_minute, fallback.per_minute);
  const InForce day = in_force(quota.per_day, fallback.per_day);
  const std::string kind(store::quota_kind_name(command.kind));
  std::string text = kind + " for " + printable(found.user->email) + ": " + describe(minute, "minute") + ", " +
                     describe(day, "day") + ".\n";
  return done(
      std::move(text),
      {{"email", found.user->email}, {"kind", kind}, {"per_minute", to_json(minute)}, {"per_day", to_json(day)}});
}

}  // namespace tolva::server::admin
