// The Win32 shell's operations on a window by its label.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_shell_text.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

namespace {

// Callers that return another Result type take the error out of this one and wrap it again.
Result<void> no_window(const std::string& label) {
  return fail("There is no window labelled \"" + label + "\".");
}

// The system's own move or resize loop, as if the press had landed on the frame.
Result<void> system_drag(HWND hwnd, WPARAM hit, const char* what) {
  // The high bit means the button is down at this moment. Once it is up, a posted press would
  // begin a drag the user has already ended.
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
    return fail(std::string("The window can only be ") + what + " while a mouse button is down.");
  POINT pointer{};
  GetCursorPos(&pointer);
  // The page's view holds the mouse capture; the frame loop needs it back.
  ReleaseCapture();
  // Posted, not sent: the system's loop runs until the button is released, and would otherwise
  // hold up the caller. Success therefore means the drag was queued, not finished. The pointer is
  // in screen coordinates, as this message expects.
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(pointer.x, pointer.y));
  return {};
}

WPARAM hit_for(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
      return HTTOP;
    case ResizeEdge::South:
      return HTBOTTOM;
    case ResizeEdge::East:
      return HTRIGHT;
    case ResizeEdge::West:
      return HTLEFT;
    case ResizeEdge::NorthEast:
      return HTTOPRIGHT;
    case ResizeEdge::NorthWest:
      return HTTOPLEFT;
    case ResizeEdge::SouthEast:
      return HTBOTTOMRIGHT;
    case ResizeEdge::SouthWest:
      return HTBOTTOMLEFT;
  }
  // Reached only by a value outside the enumeration.
  return HTBOTTOMRIGHT;
}

}  // namespace

// find() also returns null for a record marked destroyed, so a window can be gone here while its
// entry is still in the map.
bool Win32Shell::has_window(const std::string& label) const {
  return impl_->find(label) != nullptr;
}

Result<bool> Win32Shell::is_visible(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  // A minimized or fully covered window still counts as visible; only a hidden one does not.
  return IsWindowVisible(window->hwnd.get()) != FALSE;
}

Result<void> Win32Shell::show(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // A hidden window appears without being activated, so it does not take the keyboard from the
  // program in use. One already visible gets SW_SHOW, which activates it.
  ShowWindow(window->hwnd.get(), IsWindowVisible(window->hwnd.get()) ? SW_SHOW : SW_SHOWNA);
  return {};
}

Result<void> Win32Shell::hide(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), SW_HIDE);
  return {};
}

Result<void> Win32Shell::focus(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  HWND hwnd = window->hwnd.get();
  // The window has to be restored and visible before it can usefully take the keyboard, so both
  // steps precede the foreground calls.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
  // Windows hands the foreground only to the thread that has the input; joining the
  // foreground thread's input for the call lets a tray click or a shortcut bring us up.
  const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD ours = GetCurrentThreadId();
  // There may be no foreground window (thread 0), and a thread cannot be attached to itself; both
  // cases skip the join.
  const bool joined = foreground && foreground != ours && AttachThreadInput(foreground, ours, TRUE);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  // Undone only if the join succeeded. Threads left joined share input state, so a stall in one
  // could hold up the other's input.
  if (joined) AttachThreadInput(foreground, ours, FALSE);
  // SetFocus reached only the outer window; this passes the keyboard on to the page inside, if
  // there is a page host.
  if (impl_->views) impl_->views->focus(label);
  return {};
}

Result<void> Win32Shell::minimize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), SW_MINIMIZE);
  return {};
}

Result<void> Win32Shell::unminimize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // The check matters: SW_RESTORE on a maximized window that is not minimized would shrink it to
  // its normal size.
  if (IsIconic(window->hwnd.get())) ShowWindow(window->hwnd.get(), SW_RESTORE);
  return {};
}

Result<void> Win32Shell::toggle_maximize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), IsZoomed(window->hwnd.get()) ? SW_RESTORE : SW_MAXIMIZE);
  return {};
}

Result<bool> Win32Shell::is_maximized(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  return IsZoomed(window->hwnd.get()) != FALSE;
}

Result<void> Win32Shell::request_close(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // Sent, so the window procedure has dealt with WM_CLOSE before this returns. The window may be
  // gone by then; look the label up again rather than keep the record.
  SendMessageW(window->hwnd.get(), WM_CLOSE, 0, 0);
  return {};
}

Result<void> Win32Shell::start_drag(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  return system_drag(window->hwnd.get(), HTCAPTION, "dragged");
}

Result<void> Win32Shell::start_resize_drag(const std::string& label, ResizeEdge edge) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  return system_drag(window->hwnd.get(), hit_for(edge), "resized");
}

Result<void> Win32Shell::set_always_on_top(const std::string& label, bool on_top) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // The zero position and size are ignored because of the flags; only the stacking order changes,
  // and the window is not activated.
  SetWindowPos(window->hwnd.get(), on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return {};
}

Result<void> Win32Shell::place(const std::string& label, double x, double y, double width, double height) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // Logical desktop coordinates are physical ones over the scale of the monitor they
  // fall on: find the monitor under the rectangle's middle in those terms.
  double scale = window_scale(window->hwnd.get());
  if (auto monitors = available_monitors()) {
    const double cx = x + width / 2, cy = y + height / 2;
    for (const auto& m : *monitors) {
      const double left = m.x / m.scale, top = m.y / m.scale;
      // Right and bottom edges are exclusive. A 2880 x 1800 monitor at 0,0 with scale 1.5 covers
      // 1920 x 1200 logical pixels, so a middle at x = 1919 is inside and 1920 is not. The first
      // match wins.
      if (cx >= left && cy >= top && cx < left + m.width / m.scale && cy < top + m.height / m.scale) {
        scale = m.scale;
        break;
      }
    }
  }
  // Edges are rounded, not the size, so neighbouring rectangles meet. At scale 1.5, x = 1 and
  // width 1 give edges 2 and 3, and a rectangle starting at x = 2 also begins at 3. Width and
  // height are raised to at least one logical pixel.
  RECT rect{to_physical(x, scale), to_physical(y, scale), to_physical(x + std::max(width, 1.0), scale),
            to_physical(y + std::max(height, 1.0), scale)};
  HWND hwnd = window->hwnd.get();
  // The request describes the inner area, while SetWindowPos takes the outer one. For a decorated
  // window the frame is added around it at the target monitor's DPI, 144 for a scale of 1.5, so
  // left and top move outwards.
  if (window->spec.decorated)
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                             static_cast<UINT>(std::lround(scale * 96)));
  // Leaves the maximized state first; otherwise the window would take the new size while still
  // counting as maximized.
  if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

Result<void> Win32Shell::request_attention(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window->hwnd.get();
  // Flashes until the user comes to the window.
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  // The return value tells how the window looked before the call, not whether it failed, so there
  // is nothing to report.
  FlashWindowEx(&flash);
  return {};
}

Result<void> Win32Shell::set_excluded_from_capture(const std::string& label, bool excluded) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  constexpr DWORD kExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE, Windows 10 2004 and later
  // WDA_NONE lets captures see the window again. The error code is read straight after the failed
  // call, before another call can replace it.
  if (SetWindowDisplayAffinity(window->hwnd.get(), excluded ? kExcludeFromCapture : WDA_NONE)) return {};
  return fail(system_error_text(GetLastError()));
}

void Win32Shell::reload_page(const std::string& label) {
  // There is no result to carry an error, so an unknown label or an absent page host makes this do
  // nothing. run_script behaves the same way.
  if (!impl_->find(label) || !impl_->views) return;
  impl_->views->reload(label);
}

void Win32Shell::run_script(const std::string& label, const std::string& script) {
  if (!impl_->find(label) || !impl_->views) return;
  impl_->views->run_script(label, script);
}

}  // namespace tolva::platform::win32
