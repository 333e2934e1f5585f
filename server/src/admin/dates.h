// Calendar days in UTC, as the admin commands take and show them (YYYY-MM-DD).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "store/types.h"

namespace tolva::server::admin {

// The start of the day, in Unix seconds.
Result<store::Seconds> parse_day(std::string_view text);
// The day holding `at`, as YYYY-MM-DD.
std::string format_day(store::Seconds at);
// YYYY-MM-DDTHH:MM:SSZ.
std::string format_time(store::Seconds at);

}  // namespace tolva::server::admin
