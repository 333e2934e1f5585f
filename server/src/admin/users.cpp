// users, disable, enable, revoke.
#include <map>

#include "admin/commands.h"
#include "admin/dates.h"
#include "admin/table.h"

namespace tolva::server::admin {
namespace {

// "ai_tokens 1000/min 50000/day"; kinds whose limits are both the default are left out.
std::string overrides_text(const std::vector<store::QuotaOverride>& quotas) {
  std::string text;
  for (const auto& quota : quotas) {
    // Without this a kind with no limit of its own would show up as a bare name.
    if (!quota.per_minute && !quota.per_day) continue;
    if (!text.empty()) text += ", ";
    text += std::string(store::quota_kind_name(quota.kind));
    // A limit that is not set is left out by itself: only a day limit gives "ai_tokens 50000/day".
    if (quota.per_minute) text += " " + std::to_string(*quota.per_minute) + "/min";
    if (quota.per_day) text += " " + std::to_string(*quota.per_day) + "/day";
  }
  return text;
}

// Skips the same kinds as overrides_text, but a kind that stays has both members, with null for
// the limit that follows the default, so scripts find the same keys each time. No overrides at all
// gives an empty object, not null.
nlohmann::json overrides_json(const std::vector<store::QuotaOverride>& quotas) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& quota : quotas) {
    if (!quota.per_minute && !quota.per_day) continue;
    out[std::string(store::quota_kind_name(quota.kind))] = {
        {"per_minute", quota.per_minute ? nlohmann::json(*quota.per_minute) : nlohmann::json()},
        {"per_day", quota.per_day ? nlohmann::json(*quota.per_day) : nlohmann::json()}};
  }
  return out;
}

}  // namespace

// Changes the letters a to z only and asks no locale; digits and underscores pass through.
std::string kind_heading(store::QuotaKind kind) {
  std::string out(store::quota_kind_name(kind));
  for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

Outcome done(std::string text, nlohmann::json json) {
  return Outcome{kExitDone, std::move(text), std::move(json)};
}

Outcome refused(std::string sentence) {
  return Outcome{kExitBadUsage, std::move(sentence), {}};
}

Outcome store_failed(const std::string& doing, const std::string& error) {
  return Outcome{kExitStoreFailed, doing + " failed: " + error, {}};
}

// The store answers on two levels: the outer result says whether the lookup worked, the inner
// optional whether there is such a user. A store failure therefore exits with 1 and an unknown
// address with 2. Callers test `user` first and return `outcome` as it is when it is empty; with a
// user present, `outcome` is just a default value.
FoundUser find_user(store::Store& store, const std::string& email) {
  auto found = store.find_user(email);
  if (!found) return {std::nullopt, store_failed("Looking up " + printable(email), found.error())};
  if (!*found) return {std::nullopt, refused("No user has the address " + printable(email) + ".")};
  return {**found, {}};
}

Outcome list_users(store::Store& store, const ListUsers& command, store::Seconds now) {
  // The table's heading and the JSON both name this day, so a report for a past day isn't taken
  // for today's.
  const store::Seconds day = command.day ? *command.day : store::window_start(store::Window::day, now);
  auto users = store.list_users(day);
  if (!users) return store_failed("Listing the users", users.error());

  std::vector<Table::Column> columns{{"EMAIL"}, {"NAME"}, {"DISABLED"}, {"SINCE"}};
  for (auto kind : store::kAllUsageKinds) columns.push_back({kind_heading(kind), true});
  columns.push_back({"QUOTA OVERRIDES"});
  Table table(std::move(columns));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : *users) {
    // Fresh for each user. Several entries of one kind add up, and a kind without any reads as 0
    // below, which keeps the cells in step with the headings.
    std::map<store::QuotaKind, std::int64_t> use;
    for (const auto& usage : entry.today) use[usage.kind] += usage.amount;
    // The cells must follow the order of the columns above, as the table matches them by position
    // alone. A missing name is blank here and null in the JSON.
    std::vector<std::string> row{entry.user.email, entry.user.name.value_or(""), entry.user.disabled ? "yes" : "no",
                                 format_day(entry.user.created_at)};
    nlohmann::json used = nlohmann::json::object();
    for (auto kind : store::kAllUsageKinds) {
      row.push_back(std::to_string(use[kind]));
      used[std::string(store::quota_kind_name(kind))] = use[kind];
    }
    row.push_back(overrides_text(entry.quotas));
    table.add(std::move(row));
    list.push_back({{"email", entry.user.email},
                    {"name", entry.user.name ? nlohmann::json(*entry.user.name) : nlohmann::json()},
                    {"disabled", entry.user.disabled},
                    {"created_at", format_time(entry.user.created_at)},
                    {"use", used},
                    {"quota_overrides", overrides_json(entry.quotas)}});
  }
  const std::string heading = "Use on " + format_day(day) + " (UTC).\n";
  // With no users the heading is dropped as well, but the JSON still carries the day and an empty
  // list.
  std::string text = table.empty() ? "No users yet.\n" : heading + table.render();
  return done(std::move(text), {{"day", format_day(day)}, {"users", std::move(list)}});
}

Outcome set_disabled(store::Store& store, const SetDisabled& command) {
  auto found = find_user(store, command.email);
  if (!found.user) return found.outcome;
  auto changed = store.set_user_disabled(found.user->id, command.disabled);
  if (!changed) return store_failed(command.disabled ? "Disabling the user" : "Enabling the user", changed.error());
  // The lookup and this update are two separate store calls, and the account may go in between.
  // That case gets the same answer as an unknown address.
  if (!*changed) return refused("No user has the address " + printable(command.email) + ".");
  // The terminal text gets the cleaned address, while the JSON below gets the stored one unchanged
  // so that scripts can match on it.
  const std::string email = printable(found.user->email);
  std::string text = command.disabled
                         ? email + " is disabled: every server refuses their sessions from the next request on.\n"
                         : email + " is enabled again.\n";
  return done(std::move(text), {{"email", found.user->email}, {"disabled", command.disabled}});
}

Outcome revoke_sessions(store::Store& store, const RevokeSessions& command) {
  auto found = find_user(store, command.email);
  if (!found.user) return found.outcome;
  // Ending nothing still counts as success: the command exits with 0 and reports sessions_ended as
  // 0, so a script may repeat it.
  auto ended = store.revoke_user_sessions(found.user->id);
  if (!ended) return store_failed("Ending the user's sessions", ended.error());
  const std::string email = printable(found.user->email);
  // The count picks the wording: 0 has its own sentence, 1 takes "session" and "it", and 2 or more
  // take "sessions" and "them".
  std::string text = *ended == 0 ? email + " has no sessions to end.\n"
                                 : "Ended " + std::to_string(*ended) + (*ended == 1 ? " session" : " sessions") +
                                       " of " + email + ": every server refuses " + (*ended == 1 ? "it" : "them") +
                                       " from the next request on.\n";
  return done(std::move(text), {{"email", found.user->email}, {"sessions_ended", *ended}});
}

}  // namespace tolva::server::admin
