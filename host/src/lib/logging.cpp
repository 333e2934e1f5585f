#include "lib/logging.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace tolva {

namespace {

constexpr const char* kTargets[] = {"tolva_lib",           "tolva_lib::hotkey", "tolva_lib::tray",
                                    "tolva_lib::commands", "tolva_lib::login",  "tolva_lib::audio_capture"};

// Writes each record to the C runtime's stderr and flushes it. spdlog's own stderr sink
// on Windows writes to the console handle it took when created, so a later redirect of
// file descriptor 2 (a parent's pipe, a test capturing stderr) would not see the lines.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

std::mutex g_mutex;
std::shared_ptr<StderrSink> g_sink;

std::shared_ptr<spdlog::logger> make_logger(const std::string& target) {
  auto logger = std::make_shared<spdlog::logger>(target, g_sink);
  spdlog::initialize_logger(logger);  // applies the levels of the last filter read
  // A plain "\n" everywhere: on Windows the C runtime's text-mode stderr makes it "\r\n".
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v",
                                                                    spdlog::pattern_time_type::local, "\n"));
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
  g_sink = std::make_shared<StderrSink>();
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
