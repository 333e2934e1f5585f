#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "lib/logging.h"

namespace tolva {
namespace {

// Logging is set up once per process, so each case runs in a child process.
bool levels_are(const char* filter, const char* target, bool info, bool debug) {
  if (filter)
    setenv("SPDLOG_LEVEL", filter, 1);
  else
    unsetenv("SPDLOG_LEVEL");
  init_logging();
  auto log = log_target(target);
  return log->should_log(spdlog::level::info) == info && log->should_log(spdlog::level::debug) == debug;
}

TEST(Logging, FilterComesFromTheEnvironmentAndDefaultsToInfo) {
  EXPECT_EXIT(std::exit(levels_are(nullptr, "tolva_lib::hotkey", true, false) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(std::exit(levels_are("debug", "tolva_lib::tray", true, true) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(levels_are("warn,tolva_lib::login=debug", "tolva_lib::login", true, true) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(levels_are("warn,tolva_lib::login=debug", "tolva_lib::commands", false, false) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(Logging, RecordsCarryTimeLevelTargetAndMessageOnStandardError) {
  unsetenv("SPDLOG_LEVEL");
  ::testing::internal::CaptureStderr();
  log_target("tolva_lib::commands")->info("capture finished");
  log_target("tolva_lib::commands")->debug("not shown");
  auto text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{2}:?\d{2} info tolva_lib::commands: capture finished\n)")))
      << text;
}

}  // namespace
}  // namespace tolva
