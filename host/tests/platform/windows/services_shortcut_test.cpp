// Windows platform test (under Wine): RegisterHotKey shortcuts. Keys are typed with
// SendInput, the way a keyboard reaches the system; this thread's message loop is the
// application's main loop. Another thread registering a combination of its own stands in
// for another program.
#include "platform/windows/hotkey_registrar.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/services_keys_support.h"
#include "platform/windows/services_test_support.h"

namespace tolva::platform {
namespace {

using test::kCtrlAlt;
using test::kCtrlShift;
using test::make;
using test::OtherProgram;
using test::press;
using test::pump_for;
using test::pump_until;
using test::release;
using namespace std::chrono_literals;

struct Event {
  Shortcut shortcut;
  KeyState state;
  bool operator==(const Event&) const = default;
};

class Registrar : public ::testing::Test {
 protected:
  void SetUp() override {
    auto installed = registrar_->install([this](const Shortcut& s, KeyState state) { events_.push_back({s, state}); });
    ASSERT_TRUE(installed.ok()) << installed.error();
  }

  bool wait_for_events(std::size_t count) {
    return pump_until([&] { return events_.size() >= count; });
  }

  std::unique_ptr<ShortcutRegistrar> registrar_ = make_hotkey_registrar();
  std::vector<Event> events_;
};

TEST_F(Registrar, APressArrivesAtOnceAndItsReleaseOnlyWhenTheKeyGoesUp) {
  const std::vector<Shortcut> shortcuts = {
      make(kCtrlShift, Key::Kind::Letter, 'B'),
      make(Modifiers{.alt = true}, Key::Kind::Digit, '7'),
      make(Modifiers{.control = true}, Key::Kind::Function, 9),
      make(Modifiers{.shift = true, .alt = true}, Key::Kind::Function, 24),
  };
  for (const auto& s : shortcuts) {
    SCOPED_TRACE(key_name(s.key));
    events_.clear();
    auto registered = registrar_->register_shortcut(s);
    ASSERT_TRUE(registered.ok()) << registered.error();

    press(s);
    ASSERT_TRUE(wait_for_events(1));
    // Held for many polling periods: still no release.
    pump_for(std::chrono::milliseconds(kReleasePollMs * 10));
    EXPECT_EQ(events_, (std::vector<Event>{{s, KeyState::Pressed}}));

    release(s);
    ASSERT_TRUE(wait_for_events(2));
    pump_for(100ms);  // and nothing after it
    EXPECT_EQ(events_, (std::vector<Event>{{s, KeyState::Pressed}, {s, KeyState::Released}}));
    ASSERT_TRUE(registrar_->unregister_shortcut(s).ok());
  }
}

// The release poll is a timer, and a timer's message comes only once no posted message is
// waiting: the next press's WM_HOTKEY is handled before the poll that would see the key up.
TEST_F(Registrar, APressWhoseReleaseThePollHasNotSeenYetIsStillANewPress) {
  const Shortcut s = make(kCtrlShift, Key::Kind::Letter, 'R');
  ASSERT_TRUE(registrar_->register_shortcut(s).ok());
  press(s);
  ASSERT_TRUE(wait_for_events(1));  // held down: every poll so far saw the key down
  release(s);
  press(s);
  release(s);
  ASSERT_TRUE(wait_for_events(4));
  pump_for(100ms);  // and nothing after it
  EXPECT_EQ(events_,
            (std::vector<Event>{
                {s, KeyState::Pressed}, {s, KeyState::Released}, {s, KeyState::Pressed}, {s, KeyState::Released}}));
}

TEST_F(Registrar, OnlyTheRegisteredCombinationTriggers) {
  const Shortcut s = make(kCtrlShift, Key::Kind::Letter, 'K');
  ASSERT_TRUE(registrar_->register_shortcut(s).ok());
  // The key without the modifiers, with only one of them, and with one more.
  for (const Modifiers& other :
       {Modifiers{}, Modifiers{.control = true}, Modifiers{.control = true, .shift = true, .alt = true}}) {
    const Shortcut similar{other, s.key};
    press(similar);
    release(similar);
  }
  pump_for(200ms);
  EXPECT_TRUE(events_.empty());

  press(s);
  release(s);
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(events_, (std::vector<Event>{{s, KeyState::Pressed}, {s, KeyState::Released}}));
}

TEST_F(Registrar, ACombinationAnotherProgramHoldsIsRefusedUntilItLetsGo) {
  const Shortcut s = make(kCtrlAlt, Key::Kind::Letter, 'J');
  OtherProgram other;
  ASSERT_TRUE(other.take(MOD_CONTROL | MOD_ALT, 'J'));

  auto taken = registrar_->register_shortcut(s);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "another program already uses this key combination.");
  // Nothing half-registered: unregistering is a no-op and the other program keeps it.
  EXPECT_TRUE(registrar_->unregister_shortcut(s).ok());

  other.give_back();
  auto registered = registrar_->register_shortcut(s);
  ASSERT_TRUE(registered.ok()) << registered.error();
  press(s);
  release(s);
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(events_.front(), (Event{s, KeyState::Pressed}));
}

TEST_F(Registrar, UnregisteringOrDestroyingGivesTheCombinationBack) {
  const Shortcut s = make(kCtrlShift, Key::Kind::Digit, '5');
  ASSERT_TRUE(registrar_->register_shortcut(s).ok());
  ASSERT_TRUE(registrar_->register_shortcut(s).ok());  // twice is once
  ASSERT_TRUE(registrar_->unregister_shortcut(s).ok());
  press(s);
  release(s);
  pump_for(200ms);
  EXPECT_TRUE(events_.empty());
  {
    OtherProgram other;
    EXPECT_TRUE(other.take(MOD_CONTROL | MOD_SHIFT, '5'));
  }

  ASSERT_TRUE(registrar_->register_shortcut(s).ok());
  registrar_.reset();
  OtherProgram other;
  EXPECT_TRUE(other.take(MOD_CONTROL | MOD_SHIFT, '5'));
}

TEST_F(Registrar, AHandlerMayReRegisterWhileHeldAndTheReleaseStillArrives) {
  // What the hotkey module does when the user changes the shortcut from the capture flow.
  const Shortcut first = make(kCtrlShift, Key::Kind::Letter, 'M');
  const Shortcut second = make(kCtrlShift, Key::Kind::Letter, 'N');
  ASSERT_TRUE(registrar_
                  ->install([&](const Shortcut& s, KeyState state) {
                    events_.push_back({s, state});
                    if (s == first && state == KeyState::Pressed) {
                      EXPECT_TRUE(registrar_->register_shortcut(second).ok());
                    }
                  })
                  .ok());
  ASSERT_TRUE(registrar_->register_shortcut(first).ok());
  press(first);
  release(first);
  ASSERT_TRUE(wait_for_events(2));
  press(second);
  release(second);
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events_, (std::vector<Event>{{first, KeyState::Pressed},
                                         {first, KeyState::Released},
                                         {second, KeyState::Pressed},
                                         {second, KeyState::Released}}));
}

}  // namespace
}  // namespace tolva::platform
