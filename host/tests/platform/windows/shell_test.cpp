// The Win32 shell's real windows under Wine: styles, placement, close rules, the task
// queue, monitors, the still picture (read back from the screen) and what reaches the
// pages. The web views themselves need the WebView2 Runtime, so a recording WindowPages
// stands in for them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/windows/win32_shell.h"
#include "platform/windows/win32_shell_text.h"

namespace tolva::platform::win32 {
namespace {

// Each list keeps its calls in order, but nothing records the order between lists. Tests compare
// whole lists where a surplus call would matter, and only the last entry where earlier calls are
// acceptable.
struct Recorded {
  std::vector<std::string> attached;
  std::vector<std::string> detached;
  std::vector<std::string> focused;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::tuple<std::string, int, int>> sizes;  // physical
  std::vector<std::string> reloaded;
};

// Stands in for the web views: it creates no child window and paints nothing, so whatever a test
// finds inside or on a shell window comes from the shell itself.
class RecordingPages final : public WindowPages {
 public:
  explicit RecordingPages(Recorded& out) : out_(out) {}
  void attach(void* native, const WindowSpec& spec) override {
    // The native handle must already be a live window when the page is attached, because a real
    // web view is created inside it.
    EXPECT_TRUE(IsWindow(static_cast<HWND>(native)));
    out_.attached.push_back(spec.label);
  }
  void resized(const std::string& label, int width, int height) override {
    out_.sizes.emplace_back(label, width, height);
  }
  void focus(const std::string& label) override { out_.focused.push_back(label); }
  void run_script(const std::string& label, const std::string& script) override {
    out_.scripts.emplace_back(label, script);
  }
  void reload(const std::string& label) override { out_.reloaded.push_back(label); }
  void detach(const std::string& label) override { out_.detached.push_back(label); }

 private:
  // Not owned: the fixture's Recorded has to outlive the shell that holds these pages.
  Recorded& out_;
};

// The shell's other partner, which receives what windows report. Only keys and sizes are kept; the
// remaining answers are the smallest that satisfy the interface, and on_message replies at once so
// that no caller is left waiting.
class FakePageHost final : public PageHost {
 public:
  Result<ServedAsset> serve_asset(std::string_view) override { return fail("none"); }
  std::string content_security_policy() override { return "default-src 'self'"; }
  std::string config_script(const std::string&) override { return ""; }
  void on_message(const std::string&, const std::string&, Reply reply) override { reply("{}"); }
  void on_key(const std::string& window, const std::string& key) override { keys.emplace_back(window, key); }
  void on_resized(const std::string& window, int width, int height) override {
    resized.emplace_back(window, width, height);
  }
  void on_first_page_loaded() override {}

  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::tuple<std::string, int, int>> resized;  // logical
};

// Tests repeat 900 x 720 as literal numbers, so a change here must be made there too.
// can_show_still is left at its default, which StillPicturesAreCheckedBeforeUse relies on to have
// the picture refused.
WindowSpec main_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.title = "Zenlark";
  spec.width = 900;
  spec.height = 720;
  spec.min_width = 640;
  spec.min_height = 520;
  spec.decorated = false;
  spec.centered = true;
  spec.hide_on_close = true;
  spec.first_to_load = true;
  return spec;
}

// Differs from main_spec in what the tests contrast: it starts hidden, stays above other windows,
// accepts a still picture and does not ask to be hidden on close, so closing really removes it.
WindowSpec overlay_spec() {
  WindowSpec spec;
  spec.label = "overlay";
  spec.title = "Tolva Overlay";
  spec.fragment = "#/overlay";
  spec.width = 320;
  spec.height = 200;
  spec.resizable = false;
  spec.decorated = false;
  spec.visible = false;
  spec.keep_above = true;
  spec.skip_taskbar = true;
  spec.can_show_still = true;
  spec.covers_monitor = true;
  return spec;
}

// Runs the window messages already queued (paints, sizes, posted tasks).
void pump() {
  // PeekMessageW does not block, so this returns even when nothing is queued. The extra rounds
  // pick up messages that arrive after the queue first ran empty. A WM_QUIT taken here would be
  // lost, since dispatching it does nothing; tests of the loop's end use run() instead.
  MSG message;
  for (int round = 0; round < 5; ++round) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Gives each test a fresh, started shell wired to recording partners. The test's own thread
// creates the shell and its windows, so that thread must also pump their messages and destroy
// them.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory captures the fixture, so pages made at any later moment still write into this
    // test's own record.
    shell = std::make_unique<Win32Shell>(
        [this](PageHost&, DesktopShell&) { return std::make_unique<RecordingPages>(recorded); });
    shell->start(pages);
  }
  // Ends the shell while recorded and pages are still alive, so calls made during its destruction
  // have somewhere to go. The member order gives the same guarantee, as shell is declared last and
  // destroyed first.
  void TearDown() override { shell.reset(); }

  HWND hwnd(const std::string& label) const { return static_cast<HWND>(shell->native_window(label)); }

  Recorded recorded;
  FakePageHost pages;
  std::unique_ptr<Win32Shell> shell;
};

TEST_F(ShellTest, MainWindowIsFramelessCentredAndGivenItsPage) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  pump();
  HWND main = hwnd("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(recorded.attached, std::vector<std::string>{"main"});
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and the check wants both clear.
  // WS_THICKFRAME must stay, or the system would offer no resizing.
  const auto style = GetWindowLongPtrW(main, GWL_STYLE);
  EXPECT_FALSE(style & WS_CAPTION) << "no system title bar";
  EXPECT_TRUE(style & WS_THICKFRAME) << "resizable by the system";
  EXPECT_TRUE(IsWindowVisible(main));
  // The star reads the value inside the result. Without it the check would only say that the query
  // succeeded, even for a hidden window.
  EXPECT_TRUE(*shell->is_visible("main"));

  RECT outer{}, inner{};
  GetWindowRect(main, &outer);
  GetClientRect(main, &inner);
  // A client rectangle starts at 0,0, so right and bottom are its width and height. Together with
  // the outer width this shows that the resizable frame takes no room from the page.
  EXPECT_EQ(inner.right, 900);
  EXPECT_EQ(inner.bottom, 720);
  EXPECT_EQ(outer.right - outer.left, 900) << "the page covers the whole window";
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
  // Left and right margins may differ by one pixel, because an odd remainder cannot be halved: in
  // a work area 1367 wide, 467 pixels are left over and split into 233 and 234.
  EXPECT_NEAR(outer.left - monitor.rcWork.left, monitor.rcWork.right - outer.right, 1);
  EXPECT_NEAR(outer.top - monitor.rcWork.top, monitor.rcWork.bottom - outer.bottom, 1);

  ASSERT_FALSE(pages.resized.empty());
  // The host is told logical sizes and the pages physical ones. They agree here only because the
  // test display has a scale of 1.0.
  EXPECT_EQ(pages.resized.back(), std::make_tuple(std::string("main"), 900, 720));
  ASSERT_FALSE(recorded.sizes.empty());
  EXPECT_EQ(recorded.sizes.back(), std::make_tuple(std::string("main"), 900, 720));

  wchar_t title[64]{};
  GetWindowTextW(main, title, 64);
  EXPECT_STREQ(title, L"Zenlark");
}

TEST_F(ShellTest, OverlayIsAHiddenTopmostToolWindow) {
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  HWND overlay = hwnd("overlay");
  ASSERT_TRUE(overlay);
  // The styles are read without pumping, so they have to be in place when create_window returns.
  const auto ex_style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW) << "kept off the taskbar";
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_FALSE(GetWindowLongPtrW(overlay, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_FALSE(*shell->is_visible("overlay"));

  // Topmost can be switched after creation, so the style is read afresh from the window after each
  // call.
  ASSERT_TRUE(shell->set_always_on_top("overlay", false));
  EXPECT_FALSE(GetWindowLongPtrW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(shell->set_always_on_top("overlay", true));
  EXPECT_TRUE(GetWindowLongPtrW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST);

  ASSERT_TRUE(shell->show("overlay"));
  EXPECT_TRUE(*shell->is_visible("overlay"));
  ASSERT_TRUE(shell->hide("overlay"));
  EXPECT_FALSE(*shell->is_visible("overlay"));
}

TEST_F(ShellTest, PlaceSetsPositionAndInnerSizeAndReportsIt) {
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  // The window is still hidden: placing must work before the first show, so that it can appear in
  // its final position. With no frame, the inner size of 500 x 400 is also the outer size.
  ASSERT_TRUE(shell->place("overlay", 40, 30, 500, 400));
  pump();
  RECT outer{};
  GetWindowRect(hwnd("overlay"), &outer);
  EXPECT_EQ(outer.left, 40);
  EXPECT_EQ(outer.top, 30);
  EXPECT_EQ(outer.right - outer.left, 500);
  EXPECT_EQ(outer.bottom - outer.top, 400);
  ASSERT_FALSE(pages.resized.empty());
  EXPECT_EQ(pages.resized.back(), std::make_tuple(std::string("overlay"), 500, 400));
  EXPECT_EQ(recorded.sizes.back(), std::make_tuple(std::string("overlay"), 500, 400));
}

// The same request has two outcomes, chosen by hide_on_close in the spec. The main window keeps
// its handle, label and page, while the overlay loses all three and its label becomes free again.
TEST_F(ShellTest, CloseHidesTheMainWindowAndClosesOthers) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  ASSERT_TRUE(shell->request_close("main"));
  EXPECT_TRUE(shell->has_window("main"));
  EXPECT_FALSE(*shell->is_visible("main"));
  // A hidden main window must keep its page attached, so that its state is still there when it is
  // shown again.
  EXPECT_TRUE(recorded.detached.empty());

  ASSERT_TRUE(shell->request_close("overlay"));
  EXPECT_FALSE(shell->has_window("overlay"));
  EXPECT_EQ(recorded.detached, std::vector<std::string>{"overlay"});
  // A closed window is made again on demand.
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  EXPECT_TRUE(shell->has_window("overlay"));
}

TEST_F(ShellTest, ALabelIsTakenOnce) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  // The first window still holds the label, so the second call has to fail with an error and not
  // replace it.
  auto again = shell->create_window(main_spec());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A window labelled \"main\" already exists.");
}

TEST_F(ShellTest, EveryOperationOnAMissingWindowSaysSo) {
  const std::string expected = "There is no window labelled \"nowhere\".";
  // All the calls run while this table is being built, before the first check. A new shell
  // operation that takes a label belongs here, so that its message stays the same as the others.
  const std::vector<std::pair<const char*, Result<void>>> results = {
      {"show", shell->show("nowhere")},
      {"hide", shell->hide("nowhere")},
      {"focus", shell->focus("nowhere")},
      {"minimize", shell->minimize("nowhere")},
      {"unminimize", shell->unminimize("nowhere")},
      {"toggle_maximize", shell->toggle_maximize("nowhere")},
      {"request_close", shell->request_close("nowhere")},
      {"start_drag", shell->start_drag("nowhere")},
      {"start_resize_drag", shell->start_resize_drag("nowhere", ResizeEdge::East)},
      {"set_always_on_top", shell->set_always_on_top("nowhere", true)},
      {"place", shell->place("nowhere", 0, 0, 10, 10)},
      {"request_attention", shell->request_attention("nowhere")},
      {"set_excluded_from_capture", shell->set_excluded_from_capture("nowhere", true)},
      {"reveal_page", shell->reveal_page("nowhere")},
  };
  for (const auto& [name, result] : results) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), expected) << name;
  }
  // There is no star on purpose: the result itself must be a failure. A successful answer of "not
  // visible" would wrongly suggest that the window exists.
  EXPECT_FALSE(shell->is_visible("nowhere"));
  EXPECT_FALSE(shell->is_maximized("nowhere"));
  EXPECT_FALSE(shell->current_monitor("nowhere"));
  // A script for an unknown label is judged by its effect: nothing may reach the pages.
  shell->run_script("nowhere", "1");
  EXPECT_TRUE(recorded.scripts.empty());
}

TEST_F(ShellTest, MaximiseFillsTheWorkAreaAndMinimiseComesBack) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  ASSERT_TRUE(shell->toggle_maximize("main"));
  pump();
  EXPECT_TRUE(*shell->is_maximized("main"));
  RECT outer{};
  GetWindowRect(hwnd("main"), &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd("main"), MONITOR_DEFAULTTOPRIMARY), &monitor);
  // By default Windows lets a maximised window with a sizing frame hang over the monitor's edges
  // by the frame's width. Comparing all four edges exactly with the work area catches that, and
  // also a window that covers the taskbar.
  EXPECT_EQ(outer.left, monitor.rcWork.left);
  EXPECT_EQ(outer.top, monitor.rcWork.top);
  EXPECT_EQ(outer.right, monitor.rcWork.right);
  EXPECT_EQ(outer.bottom, monitor.rcWork.bottom);
  ASSERT_TRUE(shell->toggle_maximize("main"));
  pump();
  EXPECT_FALSE(*shell->is_maximized("main"));

  ASSERT_TRUE(shell->minimize("main"));
  EXPECT_TRUE(IsIconic(hwnd("main")));
  ASSERT_TRUE(shell->unminimize("main"));
  EXPECT_FALSE(IsIconic(hwnd("main")));
}

// Nothing here presses a button, so both calls must come back with an error. Someone holding a
// mouse button on a real desktop during the run could change the outcome.
TEST_F(ShellTest, DragNeedsAPressedButton) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  auto drag = shell->start_drag("main");
  ASSERT_FALSE(drag);
  EXPECT_EQ(drag.error(), "The window can only be dragged while a mouse button is down.");
  auto resize = shell->start_resize_drag("main", ResizeEdge::SouthEast);
  ASSERT_FALSE(resize);
  EXPECT_EQ(resize.error(), "The window can only be resized while a mouse button is down.");
}

TEST_F(ShellTest, KeysScriptsAndFocusReachThePages) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  // SendMessageW calls the window procedure directly and returns when it is done, so the keys are
  // recorded without a pump. It does not alter the keyboard state either, so the Shift message
  // does not turn the following K into a combination.
  SendMessageW(hwnd("main"), WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageW(hwnd("main"), WM_KEYDOWN, VK_SHIFT, 0);  // no name of its own
  SendMessageW(hwnd("main"), WM_KEYDOWN, 'K', 0);
  const std::vector<std::pair<std::string, std::string>> keys = {{"main", "Escape"}, {"main", "K"}};
  EXPECT_EQ(pages.keys, keys);

  shell->run_script("main", "first()");
  shell->run_script("main", "second()");
  const std::vector<std::pair<std::string, std::string>> scripts = {{"main", "first()"}, {"main", "second()"}};
  EXPECT_EQ(recorded.scripts, scripts);

  // Drops any focus calls made while the window was being created, so the entry checked below
  // comes from focus() itself.
  recorded.focused.clear();
  ASSERT_TRUE(shell->focus("main"));
  EXPECT_EQ(recorded.focused.back(), "main");
}

TEST_F(ShellTest, CaptureExclusionReportsTheSystemsOwnAnswer) {
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  EXPECT_TRUE(shell->request_attention("overlay"));
  // What the system answers for this window (Wine refuses, as Windows does without a
  // compositor); the shell must pass that on, with the system's text.
  for (const DWORD affinity : {DWORD{0x11}, DWORD{WDA_NONE}}) {
    // The direct call supplies the reference answer. The error code is cleared first and read
    // straight afterwards, because a later system call may overwrite it.
    SetLastError(0);
    const bool accepted = SetWindowDisplayAffinity(hwnd("overlay"), affinity);
    const DWORD code = GetLastError();
    auto result = shell->set_excluded_from_capture("overlay", affinity != WDA_NONE);
    EXPECT_EQ(static_cast<bool>(result), accepted) << affinity;
    if (!accepted) {
      wchar_t text[256]{};
      // Ignoring inserts leaves placeholders such as %1 as they are; otherwise the system would
      // look for arguments that are not passed.
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256, nullptr);
      const std::string expected = to_utf8(text);
      // Needed because of the next check: an empty error is a prefix of every text and would pass
      // it.
      EXPECT_FALSE(result.error().empty());
      // rfind from position 0 means "starts with". The shell may thus trim the end, such as the
      // line break that closes system messages, but may not change the wording.
      EXPECT_EQ(expected.rfind(result.error(), 0), 0u) << result.error() << " vs " << expected;
    }
  }
}

// The tasks come from a second thread while this one runs the loop. order needs no lock, since
// only tasks on the loop thread write to it and it is read after run() has returned.
TEST_F(ShellTest, PostedTasksRunInOrderOnTheLoopThreadAndExitEndsIt) {
  std::vector<int> order;
  std::atomic<bool> on_main{true};
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      shell->post([&, i] {
        // i is captured by value because the task runs after the posting loop has moved on; the
        // shared locals are captured by reference and outlive run().
        order.push_back(i);
        if (!shell->is_main_thread()) on_main = false;
      });
    // Posted last from the same thread, so the 50 tasks must run before it. If exit overtook them,
    // order would hold fewer than 50 entries.
    shell->post([&] { shell->exit(7); });
  });
  // The async policy forces a separate thread. A deferred call would run inside get() on this
  // thread and answer true.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return shell->is_main_thread(); }).get());
  const int code = shell->run();
  // Joined before any ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable ends the whole process.
  poster.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_main);
}

TEST_F(ShellTest, MonitorsAndThePointerAreInPhysicalPixels) {
  auto monitors = shell->available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  auto primary = shell->primary_monitor();
  // Two layers are checked: the query may fail, and a successful one may still hold no monitor.
  // Only then is the double dereference below valid.
  ASSERT_TRUE(primary && primary->has_value());
  const Monitor& p = **primary;
  // Windows puts the primary monitor's top-left corner at the origin of the desktop, whatever the
  // arrangement of the others.
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(static_cast<int>(p.width), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(static_cast<int>(p.height), GetSystemMetrics(SM_CYSCREEN));
  // The size checks in the other tests, where logical and physical pixels are equal, depend on
  // this scale.
  EXPECT_DOUBLE_EQ(p.scale, 1.0);
  EXPECT_FALSE(p.name.empty());

  auto at = shell->monitor_at(Point{10, 10});
  ASSERT_TRUE(at && at->has_value());
  EXPECT_EQ((*at)->name, p.name);
  // A point off every monitor is a valid question with an empty answer, not an error.
  auto outside = shell->monitor_at(Point{-100000, -100000});
  ASSERT_TRUE(outside);
  EXPECT_FALSE(outside->has_value());

  ASSERT_TRUE(shell->create_window(main_spec()));
  auto current = shell->current_monitor("main");
  ASSERT_TRUE(current && current->has_value());
  EXPECT_EQ((*current)->name, p.name);

  ASSERT_TRUE(SetCursorPos(123, 77));
  auto pointer = shell->cursor_position();
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 123);
  EXPECT_EQ(pointer->y, 77);
}

// ---- still picture ---------------------------------------------------------------------

CapturedFrame two_colour_frame(PixelFormat format) {
  // Left half (R,G,B) = (200,100,40), right half (20,60,240); 4 x 2 pixels.
  CapturedFrame frame;
  // Rows are packed without padding at 4 bytes per pixel, so the frame carries 4 x 2 x 4 = 32
  // bytes.
  frame.width = 4;
  frame.height = 2;
  frame.format = format;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t r = x < 2 ? 200 : 20, g = x < 2 ? 100 : 60, b = x < 2 ? 40 : 240;
      // Only red and blue trade places between the formats; green stays second and the opaque
      // alpha last.
      if (format == PixelFormat::RGBA)
        frame.pixels.insert(frame.pixels.end(), {r, g, b, 255});
      else
        frame.pixels.insert(frame.pixels.end(), {b, g, r, 255});
    }
  return frame;
}

COLORREF screen_pixel(int x, int y) {
  // A device context for the whole screen reads what is actually displayed there, child windows
  // included. Each one obtained has to be released.
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return colour;
}

// The tolerance of 2 per channel absorbs rounding from scaling and shading, yet is far too small
// to hide swapped channels: the left half would then show 20,50,100 in place of 100,50,20.
void expect_colour(COLORREF got, int r, int g, int b, const char* where) {
  EXPECT_NEAR(GetRValue(got), r, 2) << where;
  EXPECT_NEAR(GetGValue(got), g, 2) << where;
  EXPECT_NEAR(GetBValue(got), b, 2) << where;
}

// WithParamInterface adds the pixel format to the existing fixture, so set-up and teardown stay
// those of ShellTest.
class StillTest : public ShellTest, public ::testing::WithParamInterface<PixelFormat> {};

TEST_P(StillTest, DrawsThePictureScaledUnderItsShadeUntilThePageIsRevealed) {
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  ASSERT_TRUE(shell->place("overlay", 100, 100, 400, 200));
  // The picture is handed over before the window is shown. A shade of 0.5 halves each channel:
  // 200,100,40 becomes 100,50,20, and 20,60,240 becomes 10,30,120.
  ASSERT_TRUE(shell->show_still("overlay", two_colour_frame(GetParam()), 0.5));
  ASSERT_TRUE(shell->show("overlay"));
  UpdateWindow(hwnd("overlay"));
  pump();
  // Scaled from 4 x 2 to the window's 400 x 200, at half brightness.
  expect_colour(screen_pixel(150, 200), 100, 50, 20, "left half");
  // Screen x 450 is 350 inside the window, which maps to 350 / 400 x 4 = 3.5 in the picture, its
  // right half. Likewise 150 is 50 inside and maps to 0.5, the left half.
  expect_colour(screen_pixel(450, 200), 10, 30, 120, "right half");

  ASSERT_TRUE(shell->reveal_page("overlay"));
  UpdateWindow(hwnd("overlay"));
  pump();
  // With the picture gone and no real web view to paint, the shell's own background shows through.
  expect_colour(screen_pixel(150, 200), 11, 11, 15, "the window's own background");
}

// Both formats must give the same colours on screen, so ignoring the format would fail one of the
// two runs.
INSTANTIATE_TEST_SUITE_P(BothPixelOrders, StillTest, ::testing::Values(PixelFormat::RGBA, PixelFormat::BGRA));

TEST_F(ShellTest, AStillThePageNeverReplacesGoesWhenItsTimeIsUp) {
  ASSERT_TRUE(shell->create_window(overlay_spec()));
  ASSERT_TRUE(shell->place("overlay", 100, 100, 400, 200));
  ASSERT_TRUE(shell->show_still("overlay", two_colour_frame(PixelFormat::RGBA), 0));
  ASSERT_TRUE(shell->show("overlay"));
  UpdateWindow(hwnd("overlay"));
  pump();
  // The recording pages add no child window, so the overlay's first child can only be the picture.
  HWND still = GetWindow(hwnd("overlay"), GW_CHILD);
  ASSERT_TRUE(still) << "the picture lies over the page";
  // The timer's message, delivered at once rather than waited for.
  SendMessageW(hwnd("overlay"), WM_TIMER, 1, 0);
  // The message carries timer number 1, which has to match the number the shell uses for this
  // timer. The picture's window must be destroyed, not just hidden.
  EXPECT_FALSE(IsWindow(still));
}

TEST_F(ShellTest, StillPicturesAreCheckedBeforeUse) {
  ASSERT_TRUE(shell->create_window(main_spec()));
  auto refused = shell->show_still("main", two_colour_frame(PixelFormat::RGBA), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The window \"main\" cannot show a still picture.");

  ASSERT_TRUE(shell->create_window(overlay_spec()));
  CapturedFrame truncated = two_colour_frame(PixelFormat::RGBA);
  // One byte short, 31 of the 32 needed, which is the smallest shortage the check has to notice.
  truncated.pixels.resize(truncated.pixels.size() - 1);
  CapturedFrame empty;
  CapturedFrame huge;  // claims far more pixels than it carries
  // This size needs 2147483647 x 3 x 4 = 25769803764 bytes. In signed 32-bit arithmetic that would
  // wrap to -12, which the 16 bytes carried would seem to cover, so the size has to be computed in
  // a wider type.
  huge.width = 0x7fffffff;
  huge.height = 3;
  huge.pixels.resize(16);
  for (const auto* frame : {&truncated, &empty, &huge}) {
    auto result = shell->show_still("overlay", *frame, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The still picture is empty or truncated.");
  }
  // A refusal must come before any window is made for the picture, so the overlay still has no
  // child after three attempts.
  EXPECT_FALSE(GetWindow(hwnd("overlay"), GW_CHILD)) << "nothing is drawn for a refused picture";
}

}  // namespace
}  // namespace tolva::platform::win32
