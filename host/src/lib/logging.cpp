#include "lib/logging.h"

#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tolva {

namespace {

constexpr const char* kTargets[] = {"tolva_lib",           "tolva_lib::hotkey", "tolva_lib::tray",
                                    "tolva_lib::commands", "tolva_lib::login",  "tolva_lib::audio_capture"};

std::mutex g_mutex;
std::shared_ptr<spdlog::sinks::stderr_sink_mt> g_sink;

std::shared_ptr<spdlog::logger> make_logger(const std::string& target) {
  auto logger = std::make_shared<spdlog::logger>(target, g_sink);
  spdlog::initialize_logger(logger);  // applies levels loaded from the environment
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v");
  return logger;
}

}  // namespace

void init_logging() {
  std::lock_guard lock(g_mutex);
  if (g_sink) return;
  g_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
  for (const char* target : kTargets) make_logger(target);
}

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  init_logging();
  std::lock_guard lock(g_mutex);
  if (auto logger = spdlog::get(target)) return logger;
  return make_logger(target);
}

}  // namespace tolva
