#include "lib/logging.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tolva {

namespace {

constexpr const char* kTargets[] = {"tolva_lib",           "tolva_lib::hotkey", "tolva_lib::tray",
                                    "tolva_lib::commands", "tolva_lib::login",  "tolva_lib::audio_capture"};

std::mutex g_mutex;
std::shared_ptr<spdlog::sinks::stderr_sink_mt> g_sink;

std::shared_ptr<spdlog::logger> make_logger(const std::string& target) {
  auto logger = std::make_shared<spdlog::logger>(target, g_sink);
  spdlog::initialize_logger(logger);  // applies the levels of the last filter read
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v");
  return logger;
}

// Starts from "info" for every logger, so nothing an earlier filter set survives, then
// applies SPDLOG_LEVEL on top.
void apply_filter_from_environment() {
  spdlog::cfg::helpers::load_levels("info");
  if (const char* filter = std::getenv("SPDLOG_LEVEL")) spdlog::cfg::helpers::load_levels(filter);
}

// Caller holds g_mutex.
void create_loggers_once() {
  if (g_sink) return;
  g_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  apply_filter_from_environment();
  for (const char* target : kTargets) make_logger(target);
}

}  // namespace

void init_logging() {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    apply_filter_from_environment();
    return;
  }
  create_loggers_once();
}

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  std::lock_guard lock(g_mutex);
  create_loggers_once();
  if (auto logger = spdlog::get(target)) return logger;
  return make_logger(target);
}

}  // namespace tolva
