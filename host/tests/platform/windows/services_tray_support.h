// Shared by the tray tests: the icon's window, the shell's view of the icon, clicks as the
// shell reports them, and a driver for the popup menu.
#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/notify_icon_tray.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform::test {

using namespace std::chrono_literals;

#ifndef MN_GETHMENU
#define MN_GETHMENU 0x01E1
#endif

inline HWND tray_window() {
  return FindWindowW(kTrayWindowClass, nullptr);
}

// Whether the shell knows an icon of this window and id (only a known icon can change).
inline bool icon_is_known(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy_s(data.szTip, L"Zenlark");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

inline void click(HWND window, UINT mouse_message) {
  ASSERT_TRUE(PostMessageW(window, kTrayCallbackMessage, kTrayIconId, mouse_message));
}

struct SeenItem {
  std::string label;
  bool grayed;
  bool operator==(const SeenItem&) const = default;
};

// On its own thread: waits for the popup menu, reads its items, then types `keys` into it.
class MenuDriver {
 public:
  explicit MenuDriver(std::vector<WPARAM> keys) {
    thread_ = std::thread([this, keys] {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      HWND menu_window = nullptr;
      while (std::chrono::steady_clock::now() < deadline) {
        menu_window = FindWindowW(L"#32768", nullptr);
        if (menu_window != nullptr && IsWindowVisible(menu_window)) break;
        menu_window = nullptr;
        std::this_thread::sleep_for(5ms);
      }
      if (menu_window == nullptr) return;
      auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
      const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
      for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        items_.push_back({from_wide(text), (state & MF_GRAYED) != 0});
      }
      for (WPARAM key : keys) {
        PostMessageW(menu_window, WM_KEYDOWN, key, 1);
        PostMessageW(menu_window, WM_KEYUP, key, 0xC0000001);
      }
      shown_ = true;
    });
  }
  ~MenuDriver() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool shown() const { return shown_; }
  const std::vector<SeenItem>& items() const { return items_; }

 private:
  std::thread thread_;
  std::atomic<bool> shown_{false};
  std::vector<SeenItem> items_;
};

}  // namespace tolva::platform::test
