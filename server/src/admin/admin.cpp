/*
 * Carries one admin command from the typed words to an exit code. The words are parsed, the
 * configuration loaded and the database opened, then the command goes to the function for its
 * type, whose outcome is printed as text or JSON. A stage that fails writes a sentence to `err`
 * and ends the run before the next one starts. Help is answered before the configuration is read,
 * so it works without a usable one.
 */
#include "admin/admin.h"

#include <filesystem>

#include "admin/command_line.h"
#include "admin/commands.h"
#include "app/services.h"

namespace tolva::server::admin {
namespace {

// rfind from position 0 can match only at the start. Other locations are taken as file paths and
// must exist before run() opens them.
bool is_postgres(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// Joins the lambdas into one overload set for std::visit. A command type that no lambda accepts
// stops the build.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

int run(std::span<const std::string> args, const EnvLookup& env, std::ostream& out, std::ostream& err) {
  auto invocation = parse_command_line(args);
  if (!invocation) {
    err << invocation.error() << "\n\n" << kUsage;
    return kExitBadUsage;
  }
  if (std::holds_alternative<ShowHelp>(invocation->command)) {
    out << kUsage;
    return kExitDone;
  }
  auto config = load_config(invocation->config_file, env);
  if (!config) {
    err << "The configuration is not usable: " << config.error() << "\n";
    return kExitBadUsage;
  }
  // Opening a store makes it; a mistyped path must not answer from a new empty one.
  std::error_code ignored;
  // The error_code form does not throw; a path that can't be examined counts as absent.
  if (!is_postgres(config->database) && !std::filesystem::exists(config->database, ignored)) {
    err << "There is no database at " << config->database
        << " (the database setting; a relative path is taken from the working directory).\n";
    return kExitStoreFailed;
  }
  auto store = store::open_store(config->database);
  if (!store) {
    err << "The database can't be opened: " << store.error() << "\n";
    return kExitStoreFailed;
  }
  store::Store& db = **store;
  // Read once, so a command works from a single moment even if midnight passes meanwhile.
  const store::Seconds now = system_now();
  const Outcome outcome =
      std::visit(Overloaded{[](const ShowHelp&) { return done(kUsage, {}); },
                            [&](const ListUsers& command) { return list_users(db, command, now); },
                            [&](const SetQuota& command) { return set_quota(db, command, *config); },
                            [&](const SetDisabled& command) { return set_disabled(db, command); },
                            [&](const RevokeSessions& command) { return revoke_sessions(db, command); },
                            [&](const ShowUsage& command) { return show_usage(db, command, now); }},
                 invocation->command);
  // Failures go to `err` as text even with --json, so a script never finds half a report on `out`.
  if (outcome.exit_code != kExitDone) {
    err << outcome.text << "\n";
    return outcome.exit_code;
  }
  if (invocation->json) {
    // Stored names need not be valid UTF-8; they must not stop the report.
    out << outcome.json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    out << outcome.text;
  }
  return kExitDone;
}

}  // namespace tolva::server::admin
