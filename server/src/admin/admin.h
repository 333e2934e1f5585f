// `zenlark-server admin …`: looks after users on the server's own database, beside
// running servers (sessions, quotas and the disabled flag live in the database, so
// every instance sees a change on its next request).
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "config/config.h"

namespace tolva::server::admin {

// The arguments after "admin"; the report goes to `out`, sentences to `err`.
// Answers the exit code: 0, 1 (the database failed) or 2 (bad command or setting).
int run(std::span<const std::string> args, const EnvLookup& env, std::ostream& out, std::ostream& err);

}  // namespace tolva::server::admin
