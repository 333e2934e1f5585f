// Windows platform test (under Wine): the Shell_NotifyIcon tray. Clicks reach the icon's
// window as the shell sends them (its callback message); the popup menu is read and
// driven from another thread through the menu window's own messages, as a user's keys
// would drive it.
#include "platform/windows/notify_icon_tray.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/services_test_support.h"
#include "platform/windows/services_tray_support.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

using test::click;
using test::icon_is_known;
using test::MenuDriver;
using test::pump_for;
using test::pump_until;
using test::SeenItem;
using test::tray_window;
using namespace std::chrono_literals;

// Drives a real notification-area icon by posting the messages the shell would send to its window,
// then checks what the callbacks recorded. The fixture builds one menu description whose callbacks
// append to two lists, and the tests pump this thread's messages until those lists have the
// expected size. While a popup menu is open it runs its own loop on this thread, so its keys come
// from a MenuDriver thread that has to be started before the click is dispatched. The tray window
// is found by its class name, so a test keeps one tray alive at a time.
class Tray : public ::testing::Test {
 protected:
  TraySpec spec(bool menu_on_left_click = false) {
    TraySpec s;
    s.id = "tolva-tray";
    s.tooltip = "Zenlark";
    s.menu = {{"capture", "Capture", true},
              {"off", "Not now & later", false},
              {"settings", "Settings", true},
              {"quit", "Quit", true}};
    s.menu_on_left_click = menu_on_left_click;
    // Both callbacks hold a pointer to the fixture and fill its lists without a lock, so a tray
    // must not outlive the fixture.
    s.on_menu = [this](const std::string& id) { chosen_.push_back(id); };
    s.on_icon = [this](const TrayIconEvent& e) { icon_events_.push_back(e); };
    return s;
  }

  std::vector<std::string> chosen_;
  std::vector<TrayIconEvent> icon_events_;
};

TEST_F(Tray, TheIconIsAddedAndRemovedWithTheHost) {
  auto tray = make_notify_icon_tray();
  auto created = tray->create(spec());
  ASSERT_TRUE(created.ok()) << created.error();
  // Kept so that the same handle can be tested after the tray is gone.
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(icon_is_known(window));

  // A second create on the same object must fail and leave the first icon in use.
  auto again = tray->create(spec());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "The tray icon exists already.");

  tray.reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(icon_is_known(window));
}

TEST_F(Tray, TheRightButtonOpensTheMenuInOrderAndTheChosenItemIsReported) {
  // The keys to type and the ids that should be reported; an empty list means that nothing is
  // chosen. Up from a fresh menu wraps to the last item, and the grayed case ends with Escape
  // because Enter leaves that menu open.
  struct Case {
    const char* what;
    std::vector<WPARAM> keys;
    std::vector<std::string> chosen;
  };
  // The arrow keys stop on the grayed item too, but choosing it does nothing.
  const std::vector<Case> cases = {
      {"first item", {VK_DOWN, VK_RETURN}, {"capture"}},
      {"the grayed item", {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}, {}},
      {"past the grayed item", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {"settings"}},
      {"last item", {VK_UP, VK_RETURN}, {"quit"}},
      {"dismissed", {VK_ESCAPE}, {}},
  };
  auto tray = make_notify_icon_tray();
  ASSERT_TRUE(tray->create(spec()).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One tray serves all the cases, so records of the previous case must go first.
    chosen_.clear();
    icon_events_.clear();
    MenuDriver driver(c.keys);
    click(tray_window(), WM_RBUTTONDOWN);
    click(tray_window(), WM_RBUTTONUP);
    // The menu runs its own loop inside the handler; it has returned once the driver is done
    // and the choice (or none) is known.
    ASSERT_TRUE(pump_until([&] { return driver.shown(); }));
    // With an expected choice this waits up to 10 s for it. Without one the condition is never
    // true, so it pumps for the full 300 ms, giving an unwanted choice time to show up.
    pump_until([&] { return chosen_.size() == c.chosen.size() && !c.chosen.empty(); }, c.chosen.empty() ? 300ms : 10s);
    // The items are filled in by the driver's thread, so it must have ended before they are read.
    driver.join();
    EXPECT_EQ(chosen_, c.chosen);
    EXPECT_EQ(
        driver.items(),
        (std::vector<SeenItem>{{"Capture", false}, {"Not now && later", true}, {"Settings", false}, {"Quit", false}}));
    // Opening the menu must not swallow or repeat the button's own events: one down and one up.
    ASSERT_EQ(icon_events_.size(), 2u);
    EXPECT_EQ(icon_events_[0].button, MouseButton::Right);
    EXPECT_EQ(icon_events_[0].state, ButtonState::Down);
    EXPECT_EQ(icon_events_[1].state, ButtonState::Up);
  }
}

TEST_F(Tray, ALeftClickIsReportedAndOpensTheMenuOnlyWhenAskedTo) {
  auto tray = make_notify_icon_tray();
  ASSERT_TRUE(tray->create(spec()).ok());
  click(tray_window(), WM_LBUTTONDOWN);
  click(tray_window(), WM_LBUTTONUP);
  click(tray_window(), WM_LBUTTONDBLCLK);
  click(tray_window(), WM_MBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return icon_events_.size() == 4; }));
  // Leaves time for a menu or an extra event that should not come; the size check below would
  // catch a fifth event.
  pump_for(200ms);
  // #32768 is the system's window class for popup menus. A hidden window of that class does not
  // count as an open menu.
  EXPECT_EQ(FindWindowW(L"#32768", nullptr) != nullptr && IsWindowVisible(FindWindowW(L"#32768", nullptr)), false);
  const std::vector<std::tuple<TrayEventKind, MouseButton, ButtonState>> expected = {
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Down},
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Up},
      {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Down},
      {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up},
  };
  // Stops here on a mismatch, as the loop below indexes both lists.
  ASSERT_EQ(icon_events_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::make_tuple(icon_events_[i].kind, icon_events_[i].button, icon_events_[i].state), expected[i]) << i;
  }
  EXPECT_TRUE(chosen_.empty());

  // The old tray goes first, or the lookup by class name could find its window instead of the new
  // one.
  tray.reset();
  tray = make_notify_icon_tray();
  ASSERT_TRUE(tray->create(spec(/*menu_on_left_click=*/true)).ok());
  MenuDriver driver({VK_DOWN, VK_RETURN});
  click(tray_window(), WM_LBUTTONUP);
  ASSERT_TRUE(pump_until([&] { return chosen_.size() == 1; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"capture"}));
}

TEST_F(Tray, TheIconComesBackWhenTheTaskbarRestarts) {
  auto tray = make_notify_icon_tray();
  ASSERT_TRUE(tray->create(spec()).ok());
  const HWND window = tray_window();
  // A new Explorer knows none of the old icons, then announces itself.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  // Proves the icon is really gone, so that the last check can pass only if the tray added it
  // again.
  ASSERT_FALSE(icon_is_known(window));
  // The registered name gives the same message number in every program. Sending, unlike posting,
  // returns after the window has handled it, so no pumping is needed before the check.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_is_known(window));
}

}  // namespace
}  // namespace tolva::platform
