// Windows platform test (under Wine): the hotkey module on the real RegisterHotKey
// registrar. The default shortcut starts captures; a combination another program holds is
// refused with the registrar's reason while the default keeps working.
#include <gtest/gtest.h>

#include <atomic>

#include "hotkey/hotkey.h"
#include "platform/windows/hotkey_registrar.h"
#include "platform/windows/services_keys_support.h"
#include "platform/windows/services_test_support.h"

namespace tolva::platform {
namespace {

using test::kCtrlShift;
using test::make;
using test::OtherProgram;
using test::press;
using test::pump_until;
using test::release;

TEST(HotkeyOnWindows, TheShortcutStartsCapturesAndATakenOneKeepsTheOld) {
  auto registrar = make_hotkey_registrar();
  std::atomic<int> captures{0};
  hotkey::HotkeyContext ctx{*registrar, [&]() -> Result<void> {
                              ++captures;
                              return {};
                            }};
  auto installed = hotkey::install(ctx);
  ASSERT_TRUE(installed.ok()) << installed.error();

  const Shortcut ctrl_shift_b = make(kCtrlShift, Key::Kind::Letter, 'B');
  press(ctrl_shift_b);
  release(ctrl_shift_b);
  ASSERT_TRUE(pump_until([&] { return captures == 1; }));

  OtherProgram other;
  ASSERT_TRUE(other.take(MOD_ALT, VK_F9));
  auto taken = hotkey::set_hotkey(ctx, "Alt+F9");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(),
            "Couldn't register the shortcut \u201cAlt+F9\u201d: another program already uses this key combination.");

  press(ctrl_shift_b);
  release(ctrl_shift_b);
  ASSERT_TRUE(pump_until([&] { return captures == 2; }));

  // Suspended while the user types: the keys reach nothing; resumed: they capture again.
  hotkey::set_enabled(ctx, false);
  press(ctrl_shift_b);
  release(ctrl_shift_b);
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(captures, 2);
  hotkey::set_enabled(ctx, true);
  press(ctrl_shift_b);
  release(ctrl_shift_b);
  ASSERT_TRUE(pump_until([&] { return captures == 3; }));
}

}  // namespace
}  // namespace tolva::platform
