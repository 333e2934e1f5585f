// `zenlark-server admin …` as typed: the options and one command with its arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/result.h"
#include "store/types.h"

namespace tolva::server::admin {

extern const char* const kUsage;

struct ListUsers {
  std::optional<store::Seconds> day;  // the start of the day to show use for; none: today
};

// One limit of a quota command: left as it is, back to the server's default, or a number.
struct LimitChange {
  bool given = false;
  std::optional<std::int64_t> limit;  // none with `given`: the default
};

struct SetQuota {
  std::string email;
  store::QuotaKind kind = store::QuotaKind::ai_requests;
  LimitChange per_minute;
  LimitChange per_day;
};

struct SetDisabled {
  std::string email;
  bool disabled = true;
};

struct RevokeSessions {
  std::string email;
};

struct ShowUsage {
  std::optional<store::Seconds> from;  // day starts; none: the last 7 days up to today
  std::optional<store::Seconds> to;
};

struct ShowHelp {};

using Command = std::variant<ShowHelp, ListUsers, SetQuota, SetDisabled, RevokeSessions, ShowUsage>;

struct Invocation {
  std::optional<std::filesystem::path> config_file;
  bool json = false;
  Command command;
};

// The arguments after "admin". Errors are sentences about what was typed.
Result<Invocation> parse_command_line(std::span<const std::string> args);

}  // namespace tolva::server::admin
