// The admin commands. Each works on the store directly (the admin tool is a short
// blocking process) and answers an Outcome: text for people, JSON for scripts, or a
// sentence and the exit code it means.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "admin/command_line.h"
#include "config/config.h"
#include "store/store.h"

namespace tolva::server::admin {

inline constexpr int kExitDone = 0;
inline constexpr int kExitStoreFailed = 1;
inline constexpr int kExitBadUsage = 2;

struct Outcome {
  int exit_code = kExitDone;
  std::string text;  // the report, or on failure the sentence
  nlohmann::json json;
};

Outcome done(std::string text, nlohmann::json json);
Outcome refused(std::string sentence);                                     // exit 2
Outcome store_failed(const std::string& doing, const std::string& error);  // exit 1

// A kind's column heading: AI_REQUESTS.
std::string kind_heading(store::QuotaKind kind);

// Looks the address up; on failure `outcome` holds the answer.
struct FoundUser {
  std::optional<store::User> user;
  Outcome outcome;
};
FoundUser find_user(store::Store& store, const std::string& email);

Outcome list_users(store::Store& store, const ListUsers& command, store::Seconds now);
Outcome set_disabled(store::Store& store, const SetDisabled& command);
Outcome revoke_sessions(store::Store& store, const RevokeSessions& command);
Outcome set_quota(store::Store& store, const SetQuota& command, const Config& config);
Outcome show_usage(store::Store& store, const ShowUsage& command, store::Seconds now);

}  // namespace tolva::server::admin
