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

#include "platform/windows/services_test_support.h"

namespace tolva::platform {
namespace {

using test::pump_for;
using test::pump_until;
using namespace std::chrono_literals;

struct Event {
  Shortcut shortcut;
  KeyState state;
  bool operator==(const Event&) const = default;
};

Shortcut make(Modifiers modifiers, Key::Kind kind, std::uint8_t value) {
  return Shortcut{modifiers, Key{kind, value}};
}

const Modifiers kCtrlShift{.control = true, .shift = true};
const Modifiers kCtrlAlt{.control = true, .alt = true};

UINT vk_of(const Key& key) {
  return key.kind == Key::Kind::Function ? VK_F1 + key.value - 1 : key.value;
}

std::vector<UINT> modifier_keys(const Modifiers& m) {
  std::vector<UINT> keys;
  if (m.control) keys.push_back(VK_CONTROL);
  if (m.shift) keys.push_back(VK_SHIFT);
  if (m.alt) keys.push_back(VK_MENU);
  if (m.super) keys.push_back(VK_LWIN);
  return keys;
}

void send_keys(const std::vector<UINT>& keys, bool up) {
  std::vector<INPUT> inputs;
  for (UINT vk : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(vk);
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// The modifiers then the key go down.
void press(const Shortcut& s) {
  auto keys = modifier_keys(s.modifiers);
  keys.push_back(vk_of(s.key));
  send_keys(keys, false);
}

// The key goes up first, then the modifiers in reverse.
void release(const Shortcut& s) {
  std::vector<UINT> keys{vk_of(s.key)};
  auto modifiers = modifier_keys(s.modifiers);
  keys.insert(keys.end(), modifiers.rbegin(), modifiers.rend());
  send_keys(keys, true);
}

// Another program holding a combination: a thread with a window of its own that holds the
// hot key until given back. (A window, not the thread: Wine loses track of a thread's hot
// key once the thread has a message queue, and never gives it back.)
class OtherProgram {
 public:
  bool take(UINT modifiers, UINT vk) {
    std::atomic<int> result{-1};
    thread_ = std::thread([&, modifiers, vk] {
      thread_id_ = GetCurrentThreadId();
      HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      result = window != nullptr && RegisterHotKey(window, 7, modifiers, vk) ? 1 : 0;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      }
      if (window != nullptr) {
        UnregisterHotKey(window, 7);
        DestroyWindow(window);
      }
    });
    while (result < 0) std::this_thread::sleep_for(1ms);
    return result == 1;
  }
  ~OtherProgram() { give_back(); }
  void give_back() {
    if (!thread_.joinable()) return;
    while (!PostThreadMessageW(thread_id_, WM_QUIT, 0, 0)) std::this_thread::sleep_for(1ms);
    thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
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

TEST_F(Registrar, OnlyTheRegisteredCombinationTriggers) {
  const Shortcut s = make(kCtrlShift, Key::Kind::Letter, 'K');
  ASSERT_TRUE(registrar_->register_shortcut(s).ok());
  // The key without the modifiers, with only one of them, and with one more.
  for (const Modifiers& other : {Modifiers{}, Modifiers{.control = true}, Modifiers{.control = true, .shift = true,
                                                                                    .alt = true}}) {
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
