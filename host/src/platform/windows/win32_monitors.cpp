// Monitors and the pointer, in physical pixels (the process is per-monitor DPI aware).
#include <shellscalingapi.h>
#include <windows.h>

#include "platform/windows/win32_shell_text.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

namespace {

// The size is right minus left and bottom minus top, so a monitor left of the primary one, with
// negative coordinates, still gets a positive size. The scale is relative to 96 DPI: 144 gives
// 1.5.
Monitor to_monitor(HMONITOR handle, const MONITORINFOEXW& info) {
  const RECT& area = info.rcMonitor;
  return Monitor{area.left,
                 area.top,
                 static_cast<std::uint32_t>(area.right - area.left),
                 static_cast<std::uint32_t>(area.bottom - area.top),
                 monitor_dpi(handle) / 96.0,
                 to_utf8(info.szDevice)};
}

std::optional<Monitor> describe(HMONITOR handle) {
  MONITORINFOEXW info{};
  // GetMonitorInfoW tells from this size that it may fill in the device name too.
  info.cbSize = sizeof info;
  if (!handle || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  return to_monitor(handle, info);
}

// A monitor that cannot be described is left out, and TRUE keeps the enumeration going.
BOOL CALLBACK collect(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  if (auto monitor = describe(handle)) reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*monitor);
  return TRUE;
}

}  // namespace

// Falls back to 96, a scale of 1, so callers never divide by or multiply with zero.
UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x;
  return 96;
}

Result<Point> Win32Shell::cursor_position() const {
  POINT pointer{};
  if (!GetCursorPos(&pointer))
    return fail("The pointer's position is not available (error " + std::to_string(GetLastError()) + ").");
  return Point{pointer.x, pointer.y};
}

Result<std::optional<Monitor>> Win32Shell::monitor_at(Point physical) const {
  POINT point{physical.x, physical.y};
  // A point on no monitor gives a null handle, which describe turns into an empty result, not an
  // error.
  return describe(MonitorFromPoint(point, MONITOR_DEFAULTTONULL));
}

Result<std::optional<Monitor>> Win32Shell::current_monitor(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return fail("There is no window labelled \"" + label + "\".");
  // The nearest monitor is taken, so a window moved off every screen still has one.
  return describe(MonitorFromWindow(window->hwnd.get(), MONITOR_DEFAULTTONEAREST));
}

Result<std::optional<Monitor>> Win32Shell::primary_monitor() const {
  // The primary monitor holds the desktop's origin.
  POINT origin{0, 0};
  return describe(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY));
}

Result<std::vector<Monitor>> Win32Shell::available_monitors() const {
  std::vector<Monitor> out;
  // The callback runs before this call returns, so it can fill the local list through the pointer.
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out)))
    return fail("The monitors could not be listed.");
  return out;
}

}  // namespace tolva::platform::win32
