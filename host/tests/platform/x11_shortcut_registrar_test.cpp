// Platform test: global shortcuts against a real X server (run under
// tests/platform/with_xvfb.sh). `xdotool` presses keys as another client; a second X
// connection of this process stands in for another program holding a combination.
#include "platform/linux/x11_shortcut_registrar.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/hotkey.h"
#include "hotkey/shortcut_text.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

bool turn_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Runs `xdotool ARGS` to the end while this thread keeps GTK's main loop turning.
int xdotool(const std::string& args) {
  std::atomic<int> status{-1};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    status = std::system(("xdotool " + args).c_str());
    done = true;
    g_main_context_wakeup(nullptr);
  });
  turn_until([&] { return done.load(); });
  worker.join();
  return status;
}

Shortcut shortcut(const std::string& text) {
  auto parsed = hotkey::parse_shortcut(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Shortcut{};
}

// Another program: its own X connection, grabbing keys on the root window.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // True when the server grants the grab of `keysym` with exactly `modifiers`.
  bool grab(KeySym keysym, unsigned int modifiers) {
    static int last_error = 0;
    last_error = 0;
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
      last_error = e->error_code;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return last_error == 0;
  }
  void ungrab_all() {
    XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  Display* display_;
};

using Event = std::pair<std::string, KeyState>;

std::string text_of(const Shortcut& s) {
  std::string out;
  if (s.modifiers.control) out += "Ctrl+";
  if (s.modifiers.shift) out += "Shift+";
  if (s.modifiers.alt) out += "Alt+";
  if (s.modifiers.super) out += "Super+";
  return out + key_name(s.key);
}

struct Registrar : ::testing::Test {
  std::unique_ptr<ShortcutRegistrar> registrar = make_x11_shortcut_registrar();
  std::vector<Event> events;

  void SetUp() override {
    auto installed =
        registrar->install([this](const Shortcut& s, KeyState state) { events.emplace_back(text_of(s), state); });
    ASSERT_TRUE(installed.ok()) << installed.error();
  }
};

TEST_F(Registrar, PressAndReleaseArriveWhateverTheLockKeys) {
  ASSERT_TRUE(registrar->register_shortcut(shortcut("Ctrl+Shift+B")).ok());
  const std::vector<Event> one_press = {{"Ctrl+Shift+B", KeyState::Pressed}, {"Ctrl+Shift+B", KeyState::Released}};
  // Each lock key is toggled on before its round and off after it.
  for (const std::string locks : {"", "Num_Lock", "Caps_Lock", "Num_Lock Caps_Lock"}) {
    events.clear();
    if (!locks.empty()) {
      ASSERT_EQ(xdotool("key " + locks), 0);
    }
    // A combination that is not registered goes by unseen; X delivers in order, so it
    // would show up before the registered one.
    ASSERT_EQ(xdotool("key ctrl+shift+c ctrl+shift+b"), 0);
    EXPECT_TRUE(turn_until([&] { return events.size() >= 2; })) << "locks: " << locks;
    EXPECT_EQ(events, one_press) << "locks: " << locks;
    if (!locks.empty()) {
      ASSERT_EQ(xdotool("key " + locks), 0);
    }
  }
}

TEST_F(Registrar, ACombinationHeldByAnotherProgramIsRefusedAndNothingIsKept) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_F9, Mod1Mask));
  auto r = registrar->register_shortcut(shortcut("Alt+F9"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "another program already uses this key combination.");
  // The lock variants that the server granted before refusing were given back.
  EXPECT_TRUE(other.grab(XK_F9, Mod1Mask | LockMask));
  EXPECT_TRUE(other.grab(XK_F9, Mod1Mask | Mod2Mask));

  other.ungrab_all();
  EXPECT_TRUE(registrar->register_shortcut(shortcut("Alt+F9")).ok());
  EXPECT_FALSE(other.grab(XK_F9, Mod1Mask | Mod2Mask | LockMask));
}

TEST_F(Registrar, UnregisteringOrDestroyingReleasesTheGrabs) {
  OtherClient other;
  ASSERT_TRUE(registrar->register_shortcut(shortcut("Ctrl+Alt+K")).ok());
  ASSERT_TRUE(registrar->register_shortcut(shortcut("Super+7")).ok());
  EXPECT_FALSE(other.grab(XK_k, ControlMask | Mod1Mask));
  EXPECT_FALSE(other.grab(XK_7, Mod4Mask | LockMask));

  ASSERT_TRUE(registrar->unregister_shortcut(shortcut("Ctrl+Alt+K")).ok());
  EXPECT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));
  EXPECT_FALSE(other.grab(XK_7, Mod4Mask));

  registrar.reset();
  EXPECT_TRUE(other.grab(XK_7, Mod4Mask));
  EXPECT_TRUE(other.grab(XK_7, Mod4Mask | Mod2Mask | LockMask));
}

// Counts the presses of one key that the server sends this process, repeats included;
// added before the registrar's filter, so it sees each event first.
class RawPresses {
 public:
  explicit RawPresses(KeySym keysym)
      : keycode_(XKeysymToKeycode(gdk_x11_display_get_xdisplay(gdk_display_get_default()), keysym)) {
    gdk_window_add_filter(nullptr, &RawPresses::filter, this);
  }
  ~RawPresses() { gdk_window_remove_filter(nullptr, &RawPresses::filter, this); }
  RawPresses(const RawPresses&) = delete;
  RawPresses& operator=(const RawPresses&) = delete;
  int count = 0;

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    const auto& event = *static_cast<XEvent*>(native);
    auto* self = static_cast<RawPresses*>(self_ptr);
    if (event.type == KeyPress && event.xkey.keycode == self->keycode_) ++self->count;
    return GDK_FILTER_CONTINUE;
  }
  unsigned int keycode_;
};

// Whether the server marks key repeat (presses only) or not (a release and a press for
// each repeat), a hold arrives as one press and one release.
TEST(RegistrarKeyRepeat, AHeldShortcutArrivesAsOnePressAndOneRelease) {
  for (const bool detectable : {true, false}) {
    SCOPED_TRACE(detectable ? "detectable repeat" : "repeat as release and press");
    RawPresses raw(XK_b);
    auto registrar = make_x11_shortcut_registrar();
    std::vector<Event> events;
    auto installed =
        registrar->install([&](const Shortcut& s, KeyState state) { events.emplace_back(text_of(s), state); });
    ASSERT_TRUE(installed.ok()) << installed.error();
    ASSERT_TRUE(registrar->register_shortcut(shortcut("Ctrl+Shift+B")).ok());
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, detectable, &supported);
    ASSERT_EQ(supported, True);
    // Held past the server's repeat delay (660 ms on Xvfb), then released; then a second,
    // short press, which must still count.
    ASSERT_EQ(xdotool("keydown ctrl+shift+b sleep 1.5 keyup ctrl+shift+b"), 0);
    ASSERT_EQ(xdotool("key ctrl+shift+b"), 0);
    ASSERT_TRUE(turn_until([&] { return events.size() >= 4; }));
    ASSERT_GT(raw.count, 3) << "the server made no key repeat";
    const std::vector<Event> two_presses = {{"Ctrl+Shift+B", KeyState::Pressed},
                                            {"Ctrl+Shift+B", KeyState::Released},
                                            {"Ctrl+Shift+B", KeyState::Pressed},
                                            {"Ctrl+Shift+B", KeyState::Released}};
    EXPECT_EQ(events, two_presses);
  }
  XkbSetDetectableAutoRepeat(gdk_x11_display_get_xdisplay(gdk_display_get_default()), True, nullptr);
}

// Key events as the server would send them, stamped with chosen times: sent to a window
// of this connection, they reach the registrar's event filter in this order.
class SyntheticKeys {
 public:
  SyntheticKeys() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~SyntheticKeys() { XDestroyWindow(display_, window_); }
  SyntheticKeys(const SyntheticKeys&) = delete;
  SyntheticKeys& operator=(const SyntheticKeys&) = delete;

  void key(int type, KeySym keysym, unsigned int state, Time time) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display_;
    event.xkey.window = window_;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.time = time;
    event.xkey.state = state;
    event.xkey.keycode = XKeysymToKeycode(display_, keysym);
    event.xkey.same_screen = True;
    XSendEvent(display_, window_, False, 0, &event);
  }
  // All of them in one write, as the server sends a repeat's release and press.
  void send() { XFlush(display_); }

 private:
  Display* display_;
  Window window_;
};

// Without detectable repeat, a repeat's press may be stamped later than its release (the
// server reads its clock for each); a real second press comes much later.
TEST(RegistrarKeyRepeat, ARepeatIsKnownByItsPressFollowingTheReleaseAtOnce) {
  struct Case {
    const char* name;
    Time press_after_release;  // ms
    std::size_t events;        // delivered: one hold, or two presses
  };
  const Case cases[] = {{"same millisecond", 0, 2},
                        {"one millisecond later", 1, 2},
                        {"a busy server's gap", 15, 2},
                        {"a real second press", 120, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registrar = make_x11_shortcut_registrar();
    std::vector<Event> events;
    ASSERT_TRUE(
        registrar->install([&](const Shortcut& s, KeyState state) { events.emplace_back(text_of(s), state); }).ok());
    ASSERT_TRUE(registrar->register_shortcut(shortcut("Ctrl+Shift+B")).ok());
    SyntheticKeys keys;
    const unsigned int held = ControlMask | ShiftMask;
    const Time t = 100000;
    keys.key(KeyPress, XK_b, held, t);
    keys.key(KeyRelease, XK_b, held, t + 660);
    keys.key(KeyPress, XK_b, held, t + 660 + c.press_after_release);
    keys.key(KeyRelease, XK_b, held, t + 2000);
    keys.send();
    ASSERT_TRUE(turn_until([&] { return events.size() >= c.events && events.back().second == KeyState::Released; }));
    // Anything more came in the same write: a short while more shows it.
    const auto until = std::chrono::steady_clock::now() + 200ms;
    turn_until([&] { return std::chrono::steady_clock::now() >= until; });
    ASSERT_EQ(events.size(), c.events);
    EXPECT_EQ(events.front(), Event("Ctrl+Shift+B", KeyState::Pressed));
  }
}

// The hotkey module on the real registrar: the default shortcut starts captures, and a
// combination held elsewhere is refused while the default keeps working.
TEST(HotkeyOnX11, TheShortcutStartsCapturesAndATakenOneKeepsTheOld) {
  auto registrar = make_x11_shortcut_registrar();
  std::atomic<int> captures{0};
  hotkey::HotkeyContext ctx{*registrar, [&]() -> Result<void> {
                              ++captures;
                              g_main_context_wakeup(nullptr);
                              return {};
                            }};
  auto installed = hotkey::install(ctx);
  ASSERT_TRUE(installed.ok()) << installed.error();

  ASSERT_EQ(xdotool("key ctrl+shift+b"), 0);
  EXPECT_TRUE(turn_until([&] { return captures == 1; }));

  OtherClient other;
  ASSERT_TRUE(other.grab(XK_F9, Mod1Mask));
  auto taken = hotkey::set_hotkey(ctx, "Alt+F9");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(),
            "Couldn't register the shortcut \u201cAlt+F9\u201d: another program already uses this key combination.");

  ASSERT_EQ(xdotool("key ctrl+shift+b"), 0);
  EXPECT_TRUE(turn_until([&] { return captures == 2; }));
}

}  // namespace
}  // namespace tolva::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "x11_shortcut_registrar_test needs an X display; run it under tests/platform/with_xvfb.sh\n";
    return 1;
  }
  return RUN_ALL_TESTS();
}
