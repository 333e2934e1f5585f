#include "lib/instance_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes.h"

namespace tolva {
namespace {

using Ops = std::vector<std::string>;

// Takes every shortcut; the requests never touch it.
class AcceptingRegistrar : public platform::ShortcutRegistrar {
 public:
  Result<void> install(Handler) override { return {}; }
  Result<void> register_shortcut(const platform::Shortcut&) override { return {}; }
  Result<void> unregister_shortcut(const platform::Shortcut&) override { return {}; }
};

// A start of the program while it runs, and the "capture" action, on the real modules
// over a fake window shell and shortcut registrar.
struct InstanceRequestsTest : ::testing::Test {
  testing::FakeShell shell;
  testing::FakeGrabber grabber;
  commands::CaptureContext capture{shell, grabber, [](const std::string&, const nlohmann::json&) {},
                                   [](std::chrono::milliseconds) {}};
  AcceptingRegistrar registrar;
  int captures = 0;
  std::vector<std::function<void()>> started;
  hotkey::HotkeyContext hotkey{registrar,
                               [this]() -> Result<void> {
                                 ++captures;
                                 return {};
                               },
                               [this](std::function<void()> work) { started.push_back(std::move(work)); }};
  platform::AppInstance::Requests requests = instance_requests(capture, hotkey);
};

TEST_F(InstanceRequestsTest, AnotherStartBringsBackTheMainWindowClosedToTheTray) {
  shell.visible["main"] = false;
  requests.activate();
  EXPECT_EQ(shell.operations,
            (Ops{"unminimize main", "show main", "on_top main", "focus main", "not_on_top main", "attention main"}));
  EXPECT_TRUE(shell.visible["main"]);
  EXPECT_TRUE(started.empty());
}

TEST_F(InstanceRequestsTest, TheCaptureActionRunsTheShortcutsCaptureAndKeepsItsSuspension) {
  requests.capture();
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(shell.operations, Ops{});  // nothing on the handler's thread

  started.clear();
  hotkey::set_enabled(hotkey, false);
  requests.capture();
  EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace tolva
