// Platform test: global shortcuts through the real desktop portal. Each suite runs in the
// session its ctest entry builds with with_portal_session.sh:
//   KdePortal      kwin_wayland --virtual, xdg-desktop-portal and its KDE backend; the
//                  test presses keys through kwin's fake input, or has KDE's shortcut
//                  daemon (kglobalaccel) act as if an action's key went down
//   PortalWithoutShortcuts  xdg-desktop-portal whose backends offer no GlobalShortcuts
//   NoPortal       a session bus on which no portal can start
// PortalTrigger needs nothing and runs with the last two.
#include "platform/linux/portal_shortcut_registrar.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include "fake-input-client.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hotkey/hotkey.h"
#include "hotkey/shortcut_text.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/portal_shortcut_trigger.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

Shortcut shortcut(const std::string& text) {
  auto parsed = hotkey::parse_shortcut(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Shortcut{};
}

bool turn_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return done();
}

// Handles whatever has already arrived.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(PortalTrigger, NamesTheCombinationInThePortalsShortcutText) {
  struct Case {
    const char* shortcut;
    const char* trigger;
    const char* id;
  };
  for (const Case& c : {
           Case{"Ctrl+Shift+B", "CTRL+SHIFT+b", "capture-ctrl-shift-b"},
           Case{"Alt+Super+F5", "ALT+LOGO+F5", "capture-alt-logo-f5"},
           Case{"Ctrl+7", "CTRL+7", "capture-ctrl-7"},
           Case{"Super+Shift+Alt+Ctrl+Z", "CTRL+ALT+SHIFT+LOGO+z", "capture-ctrl-alt-shift-logo-z"},
           Case{"Shift+F24", "SHIFT+F24", "capture-shift-f24"},
       }) {
    EXPECT_EQ(portal_trigger(shortcut(c.shortcut)), c.trigger) << c.shortcut;
    EXPECT_EQ(portal_shortcut_id(shortcut(c.shortcut)), c.id) << c.shortcut;
  }
}

// Without a shortcut portal: the reason, once per shortcut, and the user is sent to the
// desktop's own keyboard settings.
void expect_refused_with(const std::string& reason) {
  auto registrar = make_portal_shortcut_registrar();
  int captures = 0;
  hotkey::HotkeyContext ctx{*registrar, [&]() -> Result<void> {
                              ++captures;
                              return {};
                            }};
  const auto installed = hotkey::install(ctx);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Couldn't register the shortcut \u201cCtrl+Shift+B\u201d: " + reason);
  EXPECT_TRUE(registrar->needs_desktop_binding());
  const auto again = hotkey::set_hotkey(ctx, "Alt+F5");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Couldn't register the shortcut \u201cAlt+F5\u201d: " + reason);
  EXPECT_EQ(captures, 0);
}

TEST(NoPortal, RegistrationFailsNamingTheMissingPortal) {
  expect_refused_with("no desktop portal (xdg-desktop-portal) runs in this session.");
}

TEST(PortalWithoutShortcuts, RegistrationFailsNamingTheMissingInterface) {
  expect_refused_with("this desktop's portal offers no global shortcuts (org.freedesktop.portal.GlobalShortcuts).");
}

// KDE's shortcut daemon: which action owns a key, and the user pressing an action's key.
class KGlobalAccel {
 public:
  KGlobalAccel() {
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (raw) g_error_free(raw);
  }

  // The [component, action] that owns a Qt key code, or an empty list.
  std::vector<std::string> owner_of(int qt_key) {
    GVariantPtr reply(call("/kglobalaccel", "org.kde.KGlobalAccel", "action", g_variant_new("(i)", qt_key), "(as)"));
    std::vector<std::string> owner;
    if (!reply) return owner;
    GVariantIter* iter = nullptr;
    const char* part = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (owner.size() < 2 && g_variant_iter_next(iter, "&s", &part)) owner.emplace_back(part);
    g_variant_iter_free(iter);
    return owner;
  }

  // What the daemon does when the action's key goes down.
  void press(const std::string& component, const std::string& action) {
    GVariantPtr path(
        call("/kglobalaccel", "org.kde.KGlobalAccel", "getComponent", g_variant_new("(s)", component.c_str()), "(o)"));
    ASSERT_TRUE(path);
    const char* object = nullptr;
    g_variant_get(path.get(), "(&o)", &object);
    GVariantPtr done(call(object, "org.kde.kglobalaccel.Component", "invokeShortcut",
                          g_variant_new("(ss)", action.c_str(), "default"), "()"));
    ASSERT_TRUE(done);
  }

  // A round trip through the portal: whatever it sent before its answer is then queued here.
  void sync_with_portal() {
    GVariantPtr pong(call_on("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.DBus.Peer", "Ping", nullptr, "()"));
    EXPECT_TRUE(pong);
  }

 private:
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* type) {
    return call_on("org.kde.kglobalaccel", path, interface, method, args, type);
  }
  GVariant* call_on(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                    const char* type) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), name, path, interface, method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    if (raw) {
      ADD_FAILURE() << method << ": " << raw->message;
      g_error_free(raw);
    }
    return reply;
  }

  GObjectPtr<GDBusConnection> bus_;
};

// A keyboard of kwin's own (its fake input protocol): key presses that go through the
// compositor as a real keyboard's would.
class FakeKeyboard {
 public:
  FakeKeyboard() : display_(wl_display_connect(nullptr)) {
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {
        [](void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
          if (std::string(interface) != org_kde_kwin_fake_input_interface.name || version < 4) return;
          static_cast<FakeKeyboard*>(self)->input_ = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    if (input_) org_kde_kwin_fake_input_authenticate(input_, "Zenlark tests", "Press the capture shortcut");
  }
  ~FakeKeyboard() {
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    if (display_) wl_display_disconnect(display_);
  }
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;

  bool ready() const { return input_ != nullptr; }
  void down(std::initializer_list<uint32_t> keys) {
    for (uint32_t key : keys) org_kde_kwin_fake_input_keyboard_key(input_, key, WL_KEYBOARD_KEY_STATE_PRESSED);
    wl_display_roundtrip(display_);
  }
  void up(std::initializer_list<uint32_t> keys) {
    for (uint32_t key : keys) org_kde_kwin_fake_input_keyboard_key(input_, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display_);
  }

 private:
  wl_display* display_;
  org_kde_kwin_fake_input* input_ = nullptr;
};

constexpr int kQtCtrl = 0x04000000, kQtShift = 0x02000000, kQtAlt = 0x08000000;
constexpr int kQtKeyB = 0x42, kQtKeyF5 = 0x01000034;
// Our sessions are filed under the session's name in KDE's shortcut daemon.
constexpr const char* kComponent = "tolva_capture";

struct KdePortal : ::testing::Test {
  std::vector<Result<void>> answers;  // the desktop's answers to each binding, in order
  std::unique_ptr<ShortcutRegistrar> registrar =
      make_portal_shortcut_registrar([this](const Result<void>& answer) { answers.push_back(answer); });
  KGlobalAccel daemon;

  ::testing::AssertionResult answered(std::size_t count) {
    if (!turn_until([&] { return answers.size() >= count; }))
      return ::testing::AssertionFailure() << "the desktop gave " << answers.size() << " of " << count << " answers";
    for (const auto& answer : answers)
      if (!answer) return ::testing::AssertionFailure() << answer.error();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(KdePortal, BindsThePreferredKeysAndOneActivationIsOnePress) {
  std::vector<std::pair<Shortcut, KeyState>> heard;
  ASSERT_TRUE(registrar->install([&](const Shortcut& s, KeyState state) { heard.emplace_back(s, state); }));
  ASSERT_TRUE(registrar->register_shortcut(shortcut("Ctrl+Shift+B")));
  ASSERT_TRUE(answered(1));
  EXPECT_FALSE(registrar->needs_desktop_binding());
  EXPECT_EQ(daemon.owner_of(kQtCtrl | kQtShift | kQtKeyB),
            (std::vector<std::string>{kComponent, "capture-ctrl-shift-b"}));

  daemon.press(kComponent, "capture-ctrl-shift-b");
  ASSERT_TRUE(turn_until([&] { return !heard.empty(); }));
  daemon.sync_with_portal();
  drain();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, shortcut("Ctrl+Shift+B"));
  EXPECT_EQ(heard[0].second, KeyState::Pressed);
}

// The settings' change of shortcut, as the hotkey module makes it: the new keys reach the
// desktop, and only the new shortcut captures. (Plasma 5 keeps the old keys filed under
// our name, inactive; their presses still reach the portal, and must capture nothing.)
TEST_F(KdePortal, AChangedShortcutMovesToTheNewKeys) {
  int captures = 0;
  hotkey::HotkeyContext ctx{*registrar,
                            [&]() -> Result<void> {
                              ++captures;
                              return {};
                            },
                            [](std::function<void()> work) { work(); }};
  ASSERT_TRUE(hotkey::install(ctx));
  ASSERT_TRUE(answered(1));
  ASSERT_TRUE(hotkey::set_hotkey(ctx, "Alt+F5"));
  // One answer for the set with both shortcuts, one for the set with the new one alone.
  ASSERT_TRUE(answered(3));
  EXPECT_EQ(daemon.owner_of(kQtAlt | kQtKeyF5), (std::vector<std::string>{kComponent, "capture-alt-f5"}));

  daemon.press(kComponent, "capture-ctrl-shift-b");
  daemon.press(kComponent, "capture-alt-f5");
  ASSERT_TRUE(turn_until([&] { return captures > 0; }));
  daemon.sync_with_portal();
  drain();
  EXPECT_EQ(captures, 1);
}

// The user holds the shortcut down past the keyboard's repeat delay, then lets go: one
// capture. The release reaches the hotkey module, so the next press captures again.
TEST_F(KdePortal, AHeldShortcutCapturesOnceAndItsReleaseRearmsIt) {
  int captures = 0;
  hotkey::HotkeyContext ctx{*registrar,
                            [&]() -> Result<void> {
                              ++captures;
                              return {};
                            },
                            [](std::function<void()> work) { work(); }};
  std::vector<KeyState> heard;
  ASSERT_TRUE(registrar->install([&](const Shortcut& s, KeyState state) {
    heard.push_back(state);
    hotkey::on_shortcut(ctx, s, state);
  }));
  ASSERT_TRUE(hotkey::set_hotkey(ctx, "Ctrl+Shift+B"));
  ASSERT_TRUE(answered(1));
  FakeKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready()) << "kwin offers no fake input";

  keyboard.down({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_B});
  ASSERT_TRUE(turn_until([&] { return captures > 0; }));
  // Held well past kwin's repeat delay (600 ms).
  const auto held_until = std::chrono::steady_clock::now() + 1500ms;
  turn_until([&] { return std::chrono::steady_clock::now() >= held_until; });
  keyboard.up({KEY_B, KEY_LEFTSHIFT, KEY_LEFTCTRL});
  ASSERT_TRUE(turn_until([&] { return !ctx.held.has_value(); }));
  daemon.sync_with_portal();
  drain();
  EXPECT_EQ(captures, 1);
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.front(), KeyState::Pressed);
  EXPECT_EQ(heard.back(), KeyState::Released);
  std::cout << "[ INFO     ] the desktop reported " << heard.size() << " presses and releases for one hold\n";

  keyboard.down({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_B});
  keyboard.up({KEY_B, KEY_LEFTSHIFT, KEY_LEFTCTRL});
  EXPECT_TRUE(turn_until([&] { return captures == 2; }));
}

}  // namespace
}  // namespace tolva::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
