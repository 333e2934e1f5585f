// Shared by the shortcut tests: typing keys with SendInput, and another program holding a
// combination.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/shortcut_registrar.h"

namespace tolva::platform::test {

using namespace std::chrono_literals;

inline Shortcut make(Modifiers modifiers, Key::Kind kind, std::uint8_t value) {
  return Shortcut{modifiers, Key{kind, value}};
}

inline const Modifiers kCtrlShift{.control = true, .shift = true};
inline const Modifiers kCtrlAlt{.control = true, .alt = true};

inline UINT vk_of(const Key& key) {
  return key.kind == Key::Kind::Function ? VK_F1 + key.value - 1 : key.value;
}

inline std::vector<UINT> modifier_keys(const Modifiers& m) {
  std::vector<UINT> keys;
  if (m.control) keys.push_back(VK_CONTROL);
  if (m.shift) keys.push_back(VK_SHIFT);
  if (m.alt) keys.push_back(VK_MENU);
  if (m.super) keys.push_back(VK_LWIN);
  return keys;
}

inline void send_keys(const std::vector<UINT>& keys, bool up) {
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
inline void press(const Shortcut& s) {
  auto keys = modifier_keys(s.modifiers);
  keys.push_back(vk_of(s.key));
  send_keys(keys, false);
}

// The key goes up first, then the modifiers in reverse.
inline void release(const Shortcut& s) {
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

}  // namespace tolva::platform::test
