#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "lib/logging.h"

namespace tolva {
namespace {

// Sets SPDLOG_LEVEL (or clears it) for one test and rereads the filter; afterwards puts
// the variable back and rereads again, so other tests see the filter they started with.
class FilterInEnvironment {
 public:
  explicit FilterInEnvironment(const char* filter) {
    if (const char* before = std::getenv("SPDLOG_LEVEL")) saved_ = before;
    set(filter);
  }
  ~FilterInEnvironment() { set(saved_ ? saved_->c_str() : nullptr); }
  FilterInEnvironment(const FilterInEnvironment&) = delete;
  FilterInEnvironment& operator=(const FilterInEnvironment&) = delete;

 private:
  static void set(const char* filter) {
#ifdef _WIN32
    _putenv_s("SPDLOG_LEVEL", filter ? filter : "");  // "" removes the variable
#else
    if (filter)
      setenv("SPDLOG_LEVEL", filter, 1);
    else
      unsetenv("SPDLOG_LEVEL");
#endif
    init_logging();
  }
  std::optional<std::string> saved_;
};

struct FilterCase {
  const char* filter;  // nullptr: the variable is not set
  const char* target;
  bool info;
  bool debug;
};

TEST(Logging, FilterComesFromTheEnvironmentAndDefaultsToInfo) {
  const FilterCase cases[] = {
      {nullptr, "tolva_lib::hotkey", true, false},
      {"debug", "tolva_lib::tray", true, true},
      {"warn,tolva_lib::login=debug", "tolva_lib::login", true, true},
      {"warn,tolva_lib::login=debug", "tolva_lib::commands", false, false},
      // A filter naming one target only leaves the others at the default.
      {"tolva_lib::hotkey=trace", "tolva_lib::audio_capture", true, false},
      // A target first asked for after the filter was read gets its level too.
      {"tolva_lib::later=debug", "tolva_lib::later", true, true},
      {nullptr, "tolva_lib::later", true, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a filter that differs from its own, so a level left over from
    // an earlier read shows.
    for (const char* before : {"trace", "off"}) {
      FilterInEnvironment earlier(before);
      FilterInEnvironment filter(c.filter);
      auto log = log_target(c.target);
      EXPECT_EQ(log->should_log(spdlog::level::info), c.info)
          << (c.filter ? c.filter : "(unset)") << " after " << before << " for " << c.target;
      EXPECT_EQ(log->should_log(spdlog::level::debug), c.debug)
          << (c.filter ? c.filter : "(unset)") << " after " << before << " for " << c.target;
    }
  }
}

TEST(Logging, RecordsCarryTimeLevelTargetAndMessageOnStandardError) {
  FilterInEnvironment filter(nullptr);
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
