// Windows by label, each drawing one web view, and the main-thread event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/screen_grabber.h"

namespace tolva::platform {

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page = "index.html";  // the page's file in the app's own origin
  std::string fragment;             // appended to the page's address, e.g. "#/overlay"
  int width = 800;                  // logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool centered = false;
  bool visible = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool hide_on_close = false;  // a close request hides the window instead of closing it
  // Composite the page on the GPU (or its software stand-in): much faster for a page
  // that redraws a full-screen picture on every mouse move, at some memory cost.
  bool composited = false;
  // The window can cover its page with a still picture (show_still / reveal_page).
  bool can_show_still = false;
  // The window is placed over one whole monitor. Where the desktop does not let
  // applications place their windows (Wayland), it goes full screen on that monitor.
  bool covers_monitor = false;
  // Other windows' pages wait until this window's page has first loaded, so that they
  // do not slow down its first draw.
  bool first_to_load = false;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A monitor as the desktop reports it: corner and size in physical pixels.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;  // physical pixels per logical pixel
  std::string name;
};

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `task` on the event-loop thread; tasks run in the order they were posted.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual bool has_window(const std::string& label) const = 0;
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> hide(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> minimize(const std::string& label) = 0;
  virtual Result<void> unminimize(const std::string& label) = 0;
  virtual Result<void> toggle_maximize(const std::string& label) = 0;
  virtual Result<bool> is_maximized(const std::string& label) const = 0;
  // Same as the user's close request: the main window hides, others close.
  virtual Result<void> request_close(const std::string& label) = 0;
  virtual Result<void> start_drag(const std::string& label) = 0;
  virtual Result<void> start_resize_drag(const std::string& label, ResizeEdge edge) = 0;

  virtual Result<void> set_always_on_top(const std::string& label, bool on_top) = 0;
  // Position and inner size in logical pixels.
  virtual Result<void> place(const std::string& label, double x, double y, double width, double height) = 0;
  virtual Result<void> request_attention(const std::string& label) = 0;
  // Keeps the window out of screen captures where the desktop supports it; a no-op elsewhere.
  virtual Result<void> set_excluded_from_capture(const std::string& label, bool excluded) = 0;

  // Pointer position in physical desktop pixels.
  virtual Result<Point> cursor_position() const = 0;
  virtual Result<std::optional<Monitor>> monitor_at(Point physical) const = 0;
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;

  // Covers the window's page with a still picture, drawn natively and scaled to the
  // window, under a black veil of opacity `shade` (0 to 1), until reveal_page. The page
  // keeps running and receiving input underneath, so it can get its own drawing ready
  // while the user already sees the picture.
  virtual Result<void> show_still(const std::string& label, const CapturedFrame& frame, double shade) = 0;
  virtual Result<void> reveal_page(const std::string& label) = 0;

  // Runs a script in the window's page (fire and forget, in call order per window).
  virtual void run_script(const std::string& label, const std::string& script) = 0;
  // Loads the window's page again from its start, with the configuration script and
  // policy asked anew from the page host (fire and forget).
  virtual void reload_page(const std::string& label) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tolva::platform
