// The Win32 shell's own records of its windows, shared by the files that make up Win32Shell.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/windows/win32_shell.h"

namespace tolva::platform::win32 {

struct DestroyHwnd {
  void operator()(HWND window) const {
    if (window) DestroyWindow(window);
  }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyHwnd>;

inline constexpr wchar_t kWindowClass[] = L"TolvaWindow";
inline constexpr wchar_t kStillClass[] = L"TolvaStill";
inline constexpr wchar_t kQueueClass[] = L"TolvaQueue";
inline constexpr UINT_PTR kStillTimer = 1;
inline constexpr UINT kStillTimeoutMs = 2000;

struct Win32Shell::Window {
  Win32Shell::Impl* owner = nullptr;
  std::string label;
  WindowSpec spec;
  WindowHandle hwnd;
  bool destroyed = false;
  int width = 0;  // the inner size last reported, in logical pixels
  int height = 0;
  // The still picture: top-down BGRX rows with the shade already applied, drawn by a
  // child window above the page.
  WindowHandle still;
  std::vector<std::uint8_t> still_pixels;
  int still_width = 0;
  int still_height = 0;
  bool still_timer = false;
};

struct Win32Shell::Impl {
  WindowPagesFactory make_pages;
  std::unique_ptr<WindowPages> views;
  PageHost* pages = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  WindowHandle queue_window;  // message-only: runs posted tasks
  int exit_code = 0;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() || it->second->destroyed ? nullptr : it->second.get();
  }
};

// Physical pixels per logical pixel of a window (its monitor's DPI over 96).
double window_scale(HWND window);
// Logical pixels to physical ones at `scale`, rounded.
inline int to_physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}
// A monitor's DPI (96 when the system does not say).
UINT monitor_dpi(HMONITOR monitor);
// The name a key press goes by in pages ("Escape", "Enter", "A"), or "" for none.
std::string key_name(unsigned virtual_key);

// win32_still.cpp
void register_still_class(HINSTANCE instance);
void fit_still(Win32Shell::Window& window);
void drop_still(Win32Shell::Window& window);
// The window was shown: a still that the page never replaces goes after a while.
void arm_still_timer(Win32Shell::Window& window);

}  // namespace tolva::platform::win32
