// The GDI screen grabber grabs back a topmost window of known pixels (under Wine: on the
// with_wine.sh Xvfb screen).
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/windows/gdi_screen_grabber.h"

namespace tolva::platform {
namespace {

constexpr int kLeft = 100;
constexpr int kTop = 120;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The pattern: four coloured quadrants, and a one-pixel grey column at x = 5 that shows
// an off-by-one shift or a mirrored row.
COLORREF pattern(int x, int y) {
  if (x == 5) return RGB(0x80, 0x80, 0x80);
  const bool right = x >= kWidth / 2;
  const bool bottom = y >= kHeight / 2;
  if (!right && !bottom) return RGB(0xFF, 0x00, 0x00);
  if (right && !bottom) return RGB(0x00, 0xFF, 0x00);
  if (!right && bottom) return RGB(0x00, 0x00, 0xFF);
  return RGB(0xFF, 0xFF, 0x20);
}

LRESULT CALLBACK paint_pattern(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) SetPixel(dc, x, y, pattern(x, y));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A borderless topmost window showing the pattern at (kLeft, kTop) of the primary monitor.
class PatternWindow {
 public:
  PatternWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_pattern;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TolvaGrabberPattern";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"pattern", WS_POPUP, kLeft, kTop,
                            kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd_);  // paints now, on this thread
    // Handing the thread's messages over lets the window system put the painted
    // surface on the screen; the grab below runs on this same thread after it.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    GdiFlush();
  }
  ~PatternWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

TEST(GdiScreenGrabber, ListsThePrimaryMonitorAtTheOrigin) {
  auto grabber = make_gdi_screen_grabber();
  const auto monitors = grabber->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  bool origin = false;
  for (const auto& m : *monitors) {
    ASSERT_TRUE(m.x.has_value() && m.y.has_value());
    origin = origin || (*m.x == 0 && *m.y == 0);
  }
  EXPECT_TRUE(origin);
}

TEST(GdiScreenGrabber, GrabsAWindowOfKnownPixelsBack) {
  PatternWindow window;
  ASSERT_NE(window.get(), nullptr);
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(window.get(), &placed));
  ASSERT_EQ(placed.left, kLeft);
  ASSERT_EQ(placed.top, kTop);

  auto grabber = make_gdi_screen_grabber();
  const auto monitors = grabber->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  std::size_t primary = monitors->size();
  for (std::size_t i = 0; i < monitors->size(); ++i)
    if (*(*monitors)[i].x == 0 && *(*monitors)[i].y == 0) primary = i;
  ASSERT_LT(primary, monitors->size());

  const auto frame = grabber->capture(primary);
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->format, PixelFormat::BGRA);
  EXPECT_EQ(static_cast<int>(frame->width), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(static_cast<int>(frame->height), GetSystemMetrics(SM_CYSCREEN));
  ASSERT_EQ(frame->pixels.size(), std::size_t{frame->width} * frame->height * 4);

  int wrong = 0;
  std::string first_wrong;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (static_cast<std::size_t>(kTop + y) * frame->width + kLeft + x) * 4;
      const COLORREF want = pattern(x, y);
      const std::array<std::uint8_t, 4> got = {frame->pixels[at], frame->pixels[at + 1], frame->pixels[at + 2],
                                               frame->pixels[at + 3]};
      const std::array<std::uint8_t, 4> expected = {GetBValue(want), GetGValue(want), GetRValue(want), 0xFF};
      if (got != expected && wrong++ == 0)
        first_wrong = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got[2]) + "," +
                      std::to_string(got[1]) + "," + std::to_string(got[0]) + "," + std::to_string(got[3]);
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong pixel " << first_wrong;

  // The whole frame is opaque, the area around the window too.
  bool opaque = true;
  for (std::size_t i = 3; i < frame->pixels.size(); i += 4) opaque = opaque && frame->pixels[i] == 0xFF;
  EXPECT_TRUE(opaque);
}

TEST(GdiScreenGrabber, UnknownMonitorIsASentence) {
  auto grabber = make_gdi_screen_grabber();
  auto early = grabber->capture(0);  // before any listing
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "There is no monitor number 0.");
  ASSERT_TRUE(grabber->monitors().ok());
  auto beyond = grabber->capture(7);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "There is no monitor number 7.");
}

}  // namespace
}  // namespace tolva::platform
