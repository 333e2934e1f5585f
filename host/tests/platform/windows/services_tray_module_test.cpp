// Windows platform test (under Wine): the tray module on the real notification-area icon,
// its menu driven as a user's keys would drive it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/notify_icon_tray.h"
#include "platform/windows/services_test_support.h"
#include "platform/windows/services_tray_support.h"
#include "tray/tray.h"

namespace tolva::platform {
namespace {

using test::click;
using test::MenuDriver;
using test::pump_until;
using test::SeenItem;
using test::tray_window;

// The tray module's own menu on the real icon: Settings brings the main window forward and
// asks for the settings panel, a left click brings the main window back, Capture starts a
// capture and Quit ends the program with 0.
TEST(TrayModule, TheMenuAndTheLeftClickRunTheirActions) {
  std::vector<std::string> done;
  tray::TrayActions actions;
  std::atomic<int> captures{0};
  actions.capture = [&]() -> Result<void> {
    ++captures;
    return {};
  };
  actions.bring_main_to_front = [&] { done.push_back("front"); };
  actions.emit = [&](const std::string& event, const nlohmann::json&) { done.push_back(event); };
  actions.exit = [&](int code) { done.push_back("exit " + std::to_string(code)); };
  auto tray = make_notify_icon_tray();
  auto created = tray::init(*tray, actions, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error();

  MenuDriver driver({VK_DOWN, VK_DOWN, VK_RETURN});
  click(tray_window(), WM_RBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return done.size() == 2; }));
  driver.join();
  EXPECT_EQ(driver.items(), (std::vector<SeenItem>{{"Capture", false}, {"Settings", false}, {"Quit", false}}));
  EXPECT_EQ(done, (std::vector<std::string>{"front", "open-settings"}));

  click(tray_window(), WM_LBUTTONDOWN);
  click(tray_window(), WM_LBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return done.size() == 3; }));
  EXPECT_EQ(done.back(), "front");

  MenuDriver capture({VK_DOWN, VK_RETURN});
  click(tray_window(), WM_RBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return captures == 1; }));  // on a thread of its own
  capture.join();
  EXPECT_EQ(done.size(), 3u);

  MenuDriver quit({VK_UP, VK_RETURN});
  click(tray_window(), WM_RBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return done.size() == 4; }));
  EXPECT_EQ(done.back(), "exit 0");
}

}  // namespace
}  // namespace tolva::platform
