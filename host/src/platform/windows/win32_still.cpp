// A still picture drawn over a window's page until the page has drawn its own frame: a
// child window above the web view that paints the picture and lets the mouse through.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/logging.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

namespace {

// Reads back the pointer that still_proc stores at WM_NCCREATE. It is null until then, so paint
// checks it before use.
Win32Shell::Window* owner_of(HWND still) {
  return reinterpret_cast<Win32Shell::Window*>(GetWindowLongPtrW(still, GWLP_USERDATA));
}

// BeginPaint and EndPaint run even when there is nothing to draw: they mark the area as painted,
// and without them Windows would keep sending WM_PAINT.
void paint(HWND still) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(still, &ps);
  auto* window = owner_of(still);
  if (window && !window->still_pixels.empty()) {
    RECT client{};
    GetClientRect(still, &client);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = window->still_width;
    info.bmiHeader.biHeight = -window->still_height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // If the picture and the client area differ in size, rows and columns are dropped or repeated
    // rather than blended. Equal sizes copy one to one.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, window->still_width, window->still_height,
                  window->still_pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  }
  EndPaint(still, &ps);
}

LRESULT CALLBACK still_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      // The last argument of CreateWindowExW arrives here. DefWindowProcW must still see the
      // message, since its result lets the creation go on.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_NCHITTEST:
      // The page underneath keeps the mouse.
      return HTTRANSPARENT;
    // Claims the background is already erased. The picture covers the whole client area, so
    // clearing it first would only flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The flag is cleared even when there is no window left to stop the timer on, so arm_still_timer
// can start a new one for the next still.
void forget_timer(Win32Shell::Window& window) {
  if (window.still_timer && window.hwnd) KillTimer(window.hwnd.get(), kStillTimer);
  window.still_timer = false;
}

Result<void> no_window(const std::string& label) {
  return fail("There is no window labelled \"" + label + "\".");
}

}  // namespace

void register_still_class(HINSTANCE instance) {
  WNDCLASSEXW still_class{};
  still_class.cbSize = sizeof still_class;
  still_class.lpfnWndProc = still_proc;
  still_class.hInstance = instance;
  still_class.lpszClassName = kStillClass;
  RegisterClassExW(&still_class);
}

// A client rectangle starts at 0,0, so its right and bottom are the width and height. HWND_TOP
// also puts the still back above the web view.
void fit_still(Win32Shell::Window& window) {
  if (!window.still) return;
  RECT client{};
  GetClientRect(window.hwnd.get(), &client);
  SetWindowPos(window.still.get(), HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
}

// The child window goes before the pixels, because paint reads them through the window record.
// With no still up this changes nothing, so callers need not check first.
void drop_still(Win32Shell::Window& window) {
  forget_timer(window);
  window.still.reset();
  window.still_pixels.clear();
  // clear() alone keeps the memory; a 1920 x 1080 picture holds 8,294,400 bytes.
  window.still_pixels.shrink_to_fit();
  window.still_width = window.still_height = 0;
}

// A running timer is left alone, so showing the window again does not extend the still's time. If
// SetTimer fails the flag stays false and a later call tries again.
void arm_still_timer(Win32Shell::Window& window) {
  if (!window.still || window.still_timer) return;
  window.still_timer = SetTimer(window.hwnd.get(), kStillTimer, kStillTimeoutMs, nullptr) != 0;
}

Result<void> Win32Shell::show_still(const std::string& label, const CapturedFrame& frame, double shade) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->spec.can_show_still) return fail("The window \"" + label + "\" cannot show a still picture.");
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  // Zero is ruled out before the division, and dividing avoids the overflow that width * height *
  // 4 could have. A 4 x 3 picture needs 48 bytes: 48 / 4 / 4 is 3 and passes, 47 gives 2 and
  // fails. The upper limits keep the later casts to int in range.
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
      frame.pixels.size() / 4 / width < height)
    return fail("The still picture is empty or truncated.");
  // Only after the checks, so a rejected frame leaves the current still in place.
  drop_still(*window);
  // The shade is a black veil: every channel times (1 - shade), in fixed point.
  const unsigned keep = static_cast<unsigned>(std::lround((1.0 - std::clamp(shade, 0.0, 1.0)) * 256));
  std::vector<std::uint8_t> pixels(width * height * 4);
  const bool bgra = frame.format == PixelFormat::BGRA;
  const std::uint8_t* in = frame.pixels.data();
  for (std::size_t i = 0; i < width * height; ++i) {
    const std::uint8_t* src = in + i * 4;
    std::uint8_t* out = pixels.data() + i * 4;
    // Output is always blue, green, red, whichever order came in. A shade of 0.25 gives keep =
    // 192, so 200 becomes 200 * 192 >> 8 = 150. A shade of 0 gives 256, which leaves every value
    // as it was.
    out[0] = static_cast<std::uint8_t>((bgra ? src[0] : src[2]) * keep >> 8);
    out[1] = static_cast<std::uint8_t>(src[1] * keep >> 8);
    out[2] = static_cast<std::uint8_t>((bgra ? src[2] : src[0]) * keep >> 8);
    out[3] = 0xff;
  }
  window->still_pixels = std::move(pixels);
  window->still_width = static_cast<int>(width);
  window->still_height = static_cast<int>(height);
  RECT client{};
  GetClientRect(window->hwnd.get(), &client);
  HWND still = CreateWindowExW(0, kStillClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                               client.bottom, window->hwnd.get(), nullptr, GetModuleHandleW(nullptr), window);
  if (!still) {
    drop_still(*window);
    return fail("The still picture could not be shown (error " + std::to_string(GetLastError()) + ").");
  }
  window->still.reset(still);
  // Above the web view's own child window.
  SetWindowPos(still, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // RDW_UPDATENOW paints before the call returns instead of waiting for the message loop. Under a
  // hidden window the timer is not started here, so the still does not use up its time unseen.
  if (IsWindowVisible(window->hwnd.get())) {
    RedrawWindow(still, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    arm_still_timer(*window);
  }
  return {};
}

Result<void> Win32Shell::reveal_page(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  drop_still(*window);
  return {};
}

}  // namespace tolva::platform::win32
