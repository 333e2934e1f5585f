// spdlog set-up: records go to standard error with time, level, target and message.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tolva {

// Creates the loggers on the first call and (re)reads the filter from SPDLOG_LEVEL on
// every call (e.g. "debug" or "info,tolva_lib::hotkey=debug"); without it, info and
// above are written. A reread replaces the earlier filter as a whole.
void init_logging();

// The logger for a target such as "tolva_lib::commands". The "tolva_lib" prefix is
// the name the product's log lines and SPDLOG_LEVEL filters use for the host.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

}  // namespace tolva
