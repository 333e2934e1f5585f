/*
 * Exercises the global shortcut logic without a desktop: texts are parsed into shortcuts, and a
 * recording registrar stands for the system that grants the keys. The tests drive a HotkeyContext
 * through install, set_hotkey, set_enabled and on_shortcut, then compare the registrar's calls,
 * the log on stderr and the number of captures. A press does not run the capture itself but hands
 * it to start_thread, which the fixture turns into a queue, so that work must be run before the
 * count means anything. The current shortcut and the enabled flag last from call to call, which
 * makes the order of steps within a test matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/hotkey.h"
#include "hotkey/shortcut_text.h"

namespace tolva::hotkey {
namespace {

using platform::Key;
using platform::KeyState;
using platform::Shortcut;

::testing::AssertionResult has_line(const std::string& log, const std::string& line) {
  // A plain substring search: the "\n" that callers include pins the end of the line, but nothing
  // pins its start.
  if (log.find(line) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << line << "\" in:\n" << log;
}

// The normal form, to compare parsed shortcuts by text.
std::string text_of(const Shortcut& s) {
  // The modifiers are written in a fixed order, so "b+ctrl" and "Ctrl+B" yield the same text and
  // can be compared.
  std::string out;
  if (s.modifiers.control) out += "Ctrl+";
  if (s.modifiers.shift) out += "Shift+";
  if (s.modifiers.alt) out += "Alt+";
  if (s.modifiers.super) out += "Super+";
  return out + platform::key_name(s.key);
}

Shortcut parsed(const std::string& text) {
  auto r = parse_shortcut(text);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a failure the caller goes on with a default Shortcut.
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : Shortcut{};
}

TEST(ShortcutText, AcceptedTexts) {
  // The table fixes these rules: case and surrounding white space do not matter, empty pieces
  // between plus signs are skipped, a repeated modifier counts once, and the main key may stand
  // anywhere. The number of an F-key is taken by value, so a long run of zeros before 9 still
  // means F9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ctrl+Shift+B", "Ctrl+Shift+B"},
      {"b+ctrl", "Ctrl+B"},
      {"  Ctrl + b  ", "Ctrl+B"},
      {"ctrl++b", "Ctrl+B"},
      {"+Ctrl+B+", "Ctrl+B"},
      {"F05", "F5"},
      {"ctrl+f05", "Ctrl+F5"},
      {"Alt+F0000000000000000000009", "Alt+F9"},
      {"shift+F1", "Shift+F1"},
      {"Super+f24", "Super+F24"},
      {"ctrl+f", "Ctrl+F"},  // one letter F, not a function key
      {"alt+WIN+f5", "Alt+Super+F5"},
      {"control+CMD+meta+SUPER+1", "Ctrl+Super+1"},
      {"Shift+shift+0", "Shift+0"},
      {"B", "B"},  // no modifier: the host accepts it
      {"\xc2\xa0"
       "Ctrl\xe3\x80\x80+\tB\n",
       "Ctrl+B"},                                      // no-break and ideographic spaces are white space
      {"\xc5\xbfhift+w\xc4\xb1n+B", "Shift+Super+B"},  // "ſhift", "wın" upper-case to SHIFT, WIN
  };
  for (const auto& [text, normal] : cases) EXPECT_EQ(text_of(parsed(text)), normal) << text;

  // Digits and letters are different keys; F-keys are numbered.
  EXPECT_EQ(parsed("Ctrl+1").key, (Key{Key::Kind::Digit, '1'}));
  EXPECT_EQ(parsed("Ctrl+F1").key, (Key{Key::Kind::Function, 1}));
  // Letters are stored in upper case, so q and Q are the same key.
  EXPECT_EQ(parsed("Ctrl+q").key, (Key{Key::Kind::Letter, 'Q'}));
}

TEST(ShortcutText, RefusedTextsGiveTheExactMessage) {
  // The unknown key is quoted without its outer white space, the shortcut as it was offered.
  // Quotes stop after 80 characters plus an ellipsis: "Ctrl+" leaves room for 75 x and "Shift+"
  // for 74 blanks, so even a text of a million characters gives a short message. The text with a
  // zero character is built with an explicit length, as the plain constructor would stop at the
  // zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Empty shortcut"},
      {" + +\t", "Empty shortcut"},
      {"F0", "Unknown key \u201cF0\u201d in shortcut \u201cF0\u201d"},
      {"Ctrl+F25", "Unknown key \u201cF25\u201d in shortcut \u201cCtrl+F25\u201d"},
      {"Ctrl+ Space ", "Unknown key \u201cSpace\u201d in shortcut \u201cCtrl+ Space \u201d"},
      {"Ctrl+F-1", "Unknown key \u201cF-1\u201d in shortcut \u201cCtrl+F-1\u201d"},
      {"Ctrl+\xc3\xa9", "Unknown key \u201c\xc3\xa9\u201d in shortcut \u201cCtrl+\xc3\xa9\u201d"},
      {"Ctrl+A+B", "Shortcut \u201cCtrl+A+B\u201d may have only one main key"},
      {"A+Space", "Shortcut \u201cA+Space\u201d may have only one main key"},  // checked before the key itself
      {"Ctrl+Shift", "Shortcut \u201cCtrl+Shift\u201d is missing a main key"},
      {" ctrl + alt ", "Shortcut \u201c ctrl + alt \u201d is missing a main key"},
      // Control characters are escaped, long texts quoted in part.
      {std::string("Ctrl+\0", 6), "Unknown key \u201c\\u0000\u201d in shortcut \u201cCtrl+\\u0000\u201d"},
      {"Ctrl+\x1b[A\t", "Unknown key \u201c\\u001b[A\u201d in shortcut \u201cCtrl+\\u001b[A\\u0009\u201d"},
      {"Ctrl+" + std::string(100, 'x'), "Unknown key \u201c" + std::string(80, 'x') +
                                            "\u2026\u201d in shortcut \u201cCtrl+" + std::string(75, 'x') +
                                            "\u2026\u201d"},
      {"Shift+" + std::string(1 << 20, ' '),
       "Shortcut \u201cShift+" + std::string(74, ' ') + "\u2026\u201d is missing a main key"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_shortcut(text);
    // Fatal, because error() on the next line is meant for a failed result.
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

// Records what the hotkey module asks of the desktop; `taken` combinations are refused.
class FakeRegistrar : public platform::ShortcutRegistrar {
 public:
  // Holds every request in order, refused ones too, while registered holds just the combinations
  // that were granted and not yet given back.
  std::vector<std::string> calls;
  // Compared with the output of text_of, so entries must be in normal form: "Ctrl+Shift+B"
  // matches, "Shift+Ctrl+B" never would.
  std::set<std::string> taken;
  std::vector<std::string> registered;
  std::optional<std::string> install_failure;
  bool desktop_binding = false;
  // Kept so that a test can play the desktop and report a key; it stays empty if install failed.
  Handler handler;

  Result<void> install(Handler h) override {
    calls.push_back("install");
    if (install_failure) return fail(*install_failure);
    handler = std::move(h);
    return {};
  }
  Result<void> register_shortcut(const Shortcut& s) override {
    calls.push_back("register " + text_of(s));
    if (taken.contains(text_of(s))) return fail("another program already uses this key combination.");
    registered.push_back(text_of(s));
    return {};
  }
  Result<void> unregister_shortcut(const Shortcut& s) override {
    calls.push_back("unregister " + text_of(s));
    // Giving back a combination that is not registered changes nothing and still succeeds.
    std::erase(registered, text_of(s));
    return {};
  }
  bool needs_desktop_binding() const override { return desktop_binding; }
};

using Calls = std::vector<std::string>;

struct HotkeyTest : ::testing::Test {
  FakeRegistrar registrar;
  int captures = 0;
  std::vector<std::function<void()>> started;  // threads the module asked for, run by the test
  // Declared after the members it uses, because it takes the registrar at construction. Its
  // functions reach captures and started through this, so both can be reset in mid-test.
  HotkeyContext ctx{registrar,
                    [this]() -> Result<void> {
                      ++captures;
                      return {};
                    },
                    [this](std::function<void()> work) { started.push_back(std::move(work)); }};

  void run_started() {
    // The list is emptied before the work runs. Work that starts more work then adds to a fresh
    // list instead of the one being walked, and waits there for the next call.
    for (auto& work : std::exchange(started, {})) work();
  }
  void press(const std::string& text, KeyState state = KeyState::Pressed) {
    on_shortcut(ctx, parsed(text), state);
    // Runs the queued capture at once, so captures is up to date when press returns.
    run_started();
  }
  std::optional<std::string> current() {
    auto c = ctx.CURRENT.get();
    return c ? std::optional(text_of(*c)) : std::nullopt;
  }
};

TEST_F(HotkeyTest, SetupInstallsTheHandlerAndRegistersTheDefault) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(install(ctx).ok());
  EXPECT_TRUE(has_line(::testing::internal::GetCapturedStderr(),
                       "info tolva_lib::hotkey: Registered global shortcut: Ctrl+Shift+B\n"));
  // The handler is installed before the first registration, so there is no moment when a granted
  // key has nobody to report to.
  EXPECT_EQ(registrar.calls, (Calls{"install", "register Ctrl+Shift+B"}));
  EXPECT_EQ(current(), "Ctrl+Shift+B");

  // The installed handler is the press handler.
  registrar.handler(parsed("Ctrl+Shift+B"), KeyState::Pressed);
  // The handler has only queued the capture; it counts once the queue is run.
  run_started();
  EXPECT_EQ(captures, 1);
}

TEST_F(HotkeyTest, SetupFailuresAreReturnedForTheStartUpLine) {
  // The default combination is refused, so install must fail and leave no current shortcut.
  registrar.taken = {"Ctrl+Shift+B"};
  auto taken = install(ctx);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(),
            "Couldn't register the shortcut \u201cCtrl+Shift+B\u201d: another program already uses this key "
            "combination.");
  EXPECT_EQ(current(), std::nullopt);

  // Drops the calls of the first half, so the check below sees the second attempt alone.
  registrar.calls.clear();
  registrar.install_failure = "global shortcuts need an X11 display, and there is none.";
  auto no_service = install(ctx);
  ASSERT_FALSE(no_service.ok());
  // This error is passed on as it came, while a refused combination is wrapped in a sentence that
  // names it. Without the service no registration is tried.
  EXPECT_EQ(no_service.error(), *registrar.install_failure);
  EXPECT_EQ(registrar.calls, (Calls{"install"}));
}

TEST_F(HotkeyTest, AnUnchangedShortcutIsNotRegisteredAgain) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  ::testing::internal::CaptureStderr();
  // Order, case and blanks differ but the parsed shortcut is equal, so nothing is registered. The
  // log line repeats the text as typed, not the normal form.
  ASSERT_TRUE(set_hotkey(ctx, "shift + ctrl + b").ok());
  EXPECT_TRUE(has_line(::testing::internal::GetCapturedStderr(),
                       "info tolva_lib::hotkey: Hotkey unchanged (shift + ctrl + b); skipping re-registration\n"));
  EXPECT_EQ(registrar.calls, (Calls{"register Ctrl+Shift+B"}));
}

TEST_F(HotkeyTest, ANewShortcutIsRegisteredBeforeTheOldOneIsReleased) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  ASSERT_TRUE(set_hotkey(ctx, "Alt+F9").ok());
  // The order matters: if the old shortcut were released first and the new one refused, the user
  // would be left with none.
  EXPECT_EQ(registrar.calls, (Calls{"register Ctrl+Shift+B", "register Alt+F9", "unregister Ctrl+Shift+B"}));
  EXPECT_EQ(registrar.registered, (Calls{"Alt+F9"}));
  EXPECT_EQ(current(), "Alt+F9");
}

TEST_F(HotkeyTest, ATakenCombinationFailsAndTheOldShortcutKeepsWorking) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  registrar.taken = {"Alt+F9"};
  auto r = set_hotkey(ctx, "Alt+F9");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Couldn't register the shortcut \u201cAlt+F9\u201d: another program already uses this key combination.");
  // There is no unregister in the list, so the old combination was held all the time.
  EXPECT_EQ(registrar.calls, (Calls{"register Ctrl+Shift+B", "register Alt+F9"}));
  EXPECT_EQ(current(), "Ctrl+Shift+B");
  press("Ctrl+Shift+B");
  EXPECT_EQ(captures, 1);

  // A text that does not parse touches nothing either.
  auto bad = set_hotkey(ctx, "Ctrl+Space");
  EXPECT_EQ(bad.error(), "Unknown key \u201cSpace\u201d in shortcut \u201cCtrl+Space\u201d");
  // Still the two calls from above: the text is parsed before the registrar is asked for anything.
  EXPECT_EQ(registrar.calls.size(), 2u);
}

TEST_F(HotkeyTest, ReboundWhileSuspendedRegistersOnResume) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  ::testing::internal::CaptureStderr();
  set_enabled(ctx, false);
  ASSERT_TRUE(set_hotkey(ctx, "Alt+F9").ok());
  // While suspended, the new shortcut is merely remembered; the old one was given back when
  // suspension began.
  EXPECT_EQ(registrar.registered, Calls{});
  set_enabled(ctx, true);
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has_line(log, "info tolva_lib::hotkey: Global hotkey suspended\n"));
  EXPECT_TRUE(
      has_line(log, "info tolva_lib::hotkey: Hotkey re-bound while suspended (Alt+F9); will register on resume\n"));
  EXPECT_TRUE(has_line(log, "info tolva_lib::hotkey: Global hotkey resumed\n"));
  // Resuming registers the remembered shortcut, and the replaced one does not come back even for a
  // moment.
  EXPECT_EQ(registrar.calls, (Calls{"register Ctrl+Shift+B", "unregister Ctrl+Shift+B", "register Alt+F9"}));
  EXPECT_EQ(registrar.registered, (Calls{"Alt+F9"}));

  // Even if a press of the old combination still arrives, it no longer equals the current shortcut
  // and is ignored.
  press("Ctrl+Shift+B");
  EXPECT_EQ(captures, 0);
  press("Alt+F9");
  EXPECT_EQ(captures, 1);
}

TEST_F(HotkeyTest, RepeatedStatesChangeNothing) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  set_enabled(ctx, false);
  set_enabled(ctx, false);
  set_enabled(ctx, true);
  set_enabled(ctx, true);
  // Four calls to set_enabled give one unregister and one register, since asking for the state
  // that already holds does nothing. A second register would ask for a key the program itself
  // holds.
  EXPECT_EQ(registrar.calls, (Calls{"register Ctrl+Shift+B", "unregister Ctrl+Shift+B", "register Ctrl+Shift+B"}));
  EXPECT_EQ(registrar.registered, (Calls{"Ctrl+Shift+B"}));
  EXPECT_TRUE(ctx.ENABLED);
}

TEST_F(HotkeyTest, WithoutAShortcutSuspendAndResumeOnlyFlipTheFlag) {
  set_enabled(ctx, false);
  EXPECT_FALSE(ctx.ENABLED);
  set_enabled(ctx, true);
  EXPECT_TRUE(ctx.ENABLED);
  // With no current shortcut there is nothing to give back or to register, so the registrar is
  // never called.
  EXPECT_EQ(registrar.calls, Calls{});
}

TEST_F(HotkeyTest, AFailedResumeIsOnlyLogged) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  set_enabled(ctx, false);
  // Stands for another program taking the combination during the suspension.
  registrar.taken = {"Ctrl+Shift+B"};
  ::testing::internal::CaptureStderr();
  set_enabled(ctx, true);
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has_line(log,
                       "warning tolva_lib::hotkey: Resume: register returned (ignored): another program "
                       "already uses this key combination.\n"));
  // The success line must be absent. The flag and the current shortcut stay as after a good
  // resume, so the failure shows in the log alone.
  EXPECT_EQ(log.find("resumed"), std::string::npos);
  EXPECT_TRUE(ctx.ENABLED);
  EXPECT_EQ(current(), "Ctrl+Shift+B");
}

TEST_F(HotkeyTest, OnlyPressesOfTheCurrentShortcutStartACapture) {
  press("Ctrl+Shift+B");  // nothing is current yet
  EXPECT_EQ(captures, 0);

  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  press("Ctrl+Shift+B");
  // The release makes no capture, but it ends the hold, so a later press counts again.
  press("Ctrl+Shift+B", KeyState::Released);
  EXPECT_EQ(captures, 1);
  // The modifiers must match exactly: Ctrl+B lacks the Shift of the current shortcut and is
  // ignored.
  press("Ctrl+B");
  press("Ctrl+Shift+C");
  EXPECT_EQ(captures, 1);
  press("Ctrl+Shift+B");  // no debounce
  EXPECT_EQ(captures, 2);
}

TEST_F(HotkeyTest, OneHoldMakesOneCapture) {
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  const auto P = KeyState::Pressed;
  const auto R = KeyState::Released;
  struct Case {
    const char* name;
    std::vector<KeyState> events;
    int captures;
  };
  // A capture belongs to the first press after a release. In the last row, P P R P P P R, the
  // first and the fourth event count and the other presses are repeats, which makes 2.
  const std::vector<Case> cases = {
      {"held with repeats", {P, P, P, R}, 1},
      {"press, release, press", {P, R, P}, 2},
      {"two holds with repeats", {P, P, R, P, P, P, R}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captures = 0;
    for (KeyState state : c.events) press("Ctrl+Shift+B", state);
    // The second case ends with the key down. Without this release, the first press of the next
    // case would pass for a repeat and its count would be 1 instead of 2.
    press("Ctrl+Shift+B", R);  // leave nothing held for the next case
    EXPECT_EQ(captures, c.captures);
  }
}

TEST_F(HotkeyTest, AShortcutReleasedByTheDesktopDoesNotStayHeld) {
  // Suspending or re-binding ungrabs the key, so its release never arrives.
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  press("Ctrl+Shift+B");
  // Suspending has to forget that the key is down. Otherwise the press after resuming would look
  // like a repeat and captures would stay at 1.
  set_enabled(ctx, false);
  set_enabled(ctx, true);
  press("Ctrl+Shift+B");
  EXPECT_EQ(captures, 2);

  // The change goes to another shortcut and back, because setting the same one again is skipped as
  // unchanged and would not release the key.
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+B").ok());
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());
  press("Ctrl+Shift+B");
  EXPECT_EQ(captures, 3);
}

TEST_F(HotkeyTest, EachPressRunsTheCaptureOnItsOwnThreadAndLogsAFailure) {
  std::vector<std::thread> threads;
  std::thread::id capture_thread;
  ctx.capture = [&]() -> Result<void> {
    capture_thread = std::this_thread::get_id();
    return fail("No target monitor found");
  };
  // Real threads replace the fixture's queue here, so on_shortcut is called directly and
  // run_started has nothing to do.
  ctx.start_thread = [&](std::function<void()> work) { threads.emplace_back(std::move(work)); };
  ASSERT_TRUE(set_hotkey(ctx, "Ctrl+Shift+B").ok());

  ::testing::internal::CaptureStderr();
  on_shortcut(ctx, parsed("Ctrl+Shift+B"), KeyState::Pressed);
  // Fatal, since the next line takes the first thread.
  ASSERT_EQ(threads.size(), 1u);
  // The join must come before the log and capture_thread are read: it ensures that the capture has
  // finished and that its writes are visible here.
  threads[0].join();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(capture_thread, std::this_thread::get_id());
  EXPECT_TRUE(has_line(log, "info tolva_lib::hotkey: Capture hotkey triggered\n"));
  EXPECT_TRUE(has_line(log, "error tolva_lib::hotkey: Failed to open overlay: No target monitor found\n"));
}

// The desktop's own key binding (through the application's "capture" action) stands for
// a press of the shortcut, including where no shortcut could be registered at all.
TEST_F(HotkeyTest, TheCaptureActionCapturesLikeAPressUnlessTheShortcutIsSuspended) {
  struct Case {
    const char* name;
    std::optional<std::string> current;  // the registered shortcut, if any
    bool held;                           // the shortcut is down right now
    bool enabled;
    int captures;
  };
  // The enabled flag alone decides. A missing shortcut or a key that is held down does not stop
  // the action, while a suspension stops it with or without a shortcut.
  const std::vector<Case> cases = {
      {"shortcut registered", "Ctrl+Shift+B", false, true, 1},
      {"no shortcut could be registered", std::nullopt, false, true, 1},
      {"shortcut held down", "Ctrl+Shift+B", true, true, 1},
      {"shortcut suspended while the user types", "Ctrl+Shift+B", false, false, 0},
      {"suspended, and no shortcut registered", std::nullopt, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own registrar and context, so a held key or a suspension does not leak
    // into the next one.
    FakeRegistrar fresh;
    int made = 0;
    std::vector<std::function<void()>> threads;
    HotkeyContext hk{fresh,
                     [&]() -> Result<void> {
                       ++made;
                       return {};
                     },
                     [&](std::function<void()> work) { threads.push_back(std::move(work)); }};
    if (c.current) {
      ASSERT_TRUE(set_hotkey(hk, *c.current).ok());
    }
    // This press queues a capture of its own. It is run on the next line and made is then set back
    // to 0, so that what follows counts the action alone.
    if (c.held) on_shortcut(hk, parsed(*c.current), KeyState::Pressed);
    for (auto& work : std::exchange(threads, {})) work();
    made = 0;
    set_enabled(hk, c.enabled);

    ::testing::internal::CaptureStderr();
    // The return value tells whether the request was accepted, not whether the capture worked, as
    // that has not run yet.
    const bool accepted = capture_on_request(hk);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.captures > 0);
    EXPECT_EQ(made, 0) << "the capture must not run on the handler's thread";
    for (auto& work : std::exchange(threads, {})) work();
    EXPECT_EQ(made, c.captures);
    EXPECT_TRUE(has_line(log, c.captures ? "info tolva_lib::hotkey: Capture action triggered\n"
                                         : "info tolva_lib::hotkey: Capture action ignored: the shortcut is "
                                           "suspended\n"));
  }
}

TEST_F(HotkeyTest, AFailedCaptureFromTheActionIsLoggedLikeAPress) {
  ctx.capture = []() -> Result<void> { return fail("No target monitor found"); };
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(capture_on_request(ctx));
  // The failure is logged by the queued work, so it must run while stderr is still being captured.
  run_started();
  EXPECT_TRUE(has_line(::testing::internal::GetCapturedStderr(),
                       "error tolva_lib::hotkey: Failed to open overlay: No target monitor found\n"));
}

TEST_F(HotkeyTest, CommandsAnswerNullOrTheHostMessage) {
  bridge::CommandTable table;
  add_commands(table, ctx);
  // Follows the path of a call from a page: find the command, convert the raw arguments, then run
  // the handler as if window main had asked. A failed conversion ends the call before the handler.
  auto call = [&](const std::string& name, const bridge::Json& raw) -> Result<bridge::Json> {
    const auto* command = table.find(name);
    if (!command) return fail("no command " + name);
    EXPECT_EQ(command->runs, bridge::Runs::OnMainThread);
    auto args = bridge::convert_args(*command, raw);
    if (!args) return Error{args.error()};
    return command->handler(bridge::CallContext{"main"}, *args);
  };

  auto updated = call("update_hotkey", {{"hotkey", "Ctrl+Q"}});
  ASSERT_TRUE(updated.ok()) << updated.error();
  // A command without a result answers with JSON null, which the page can tell from an error.
  EXPECT_EQ(*updated, bridge::Json(nullptr));
  EXPECT_EQ(current(), "Ctrl+Q");

  auto refused = call("update_hotkey", {{"hotkey", "Ctrl+A+B"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Shortcut \u201cCtrl+A+B\u201d may have only one main key");

  auto suspended = call("set_hotkey_enabled", {{"enabled", false}});
  ASSERT_TRUE(suspended.ok());
  EXPECT_EQ(*suspended, bridge::Json(nullptr));
  EXPECT_FALSE(ctx.ENABLED);
  // The command goes through the same suspension as set_enabled, so Ctrl+Q has been given back.
  EXPECT_EQ(registrar.registered, Calls{});
  // A string is not turned into a boolean, so "yes" is refused.
  EXPECT_FALSE(call("set_hotkey_enabled", {{"enabled", "yes"}}).ok());

  // The registrar's answer changes between the two calls, so the command has to ask anew and must
  // not remember the first reply.
  for (bool needed : {false, true}) {
    registrar.desktop_binding = needed;
    auto asked = call("hotkey_needs_desktop_binding", bridge::Json::object());
    ASSERT_TRUE(asked.ok()) << asked.error();
    EXPECT_EQ(*asked, bridge::Json(needed));
  }
}

}  // namespace
}  // namespace tolva::hotkey
