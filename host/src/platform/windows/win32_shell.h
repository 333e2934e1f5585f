// Win32 window shell: windows by label (a frameless main window, a topmost tool-window
// overlay), each hosting one web view through WindowPages, and the main thread's message
// loop with its task queue. Monitors and the pointer are in physical pixels; the process
// is per-monitor DPI aware (v2), so logical pixels are physical ones over the window's
// monitor scale.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/desktop_shell.h"

namespace tolva::platform::win32 {

// What the shell asks of the web views inside its windows. The product's is the WebView2
// page host; a window works (and is tested) without one.
class WindowPages {
 public:
  virtual ~WindowPages() = default;
  // The window `native` (an HWND) was created for `spec`: give it its page.
  virtual void attach(void* native, const WindowSpec& spec) = 0;
  // The window's inner area changed to `width` x `height` physical pixels.
  virtual void resized(const std::string& label, int width, int height) = 0;
  // Keyboard focus goes to the page.
  virtual void focus(const std::string& label) = 0;
  virtual void run_script(const std::string& label, const std::string& script) = 0;
  // Loads the page again with its start-up script asked anew from the page host.
  virtual void reload(const std::string& label) = 0;
  // The window is being destroyed.
  virtual void detach(const std::string& label) = 0;
};

// Builds the pages' host when the shell starts; `shell` is the shell being started.
using WindowPagesFactory = std::function<std::unique_ptr<WindowPages>(PageHost& pages, DesktopShell& shell)>;

class Win32Shell final : public DesktopShell {
 public:
  // Registers the window classes. Call on the thread that will run the loop.
  explicit Win32Shell(WindowPagesFactory make_pages);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // The native handle (HWND) of a window, or null.
  void* native_window(const std::string& label) const;

  // DesktopShell
  void start(PageHost& pages) override;
  int run() override;

  // WindowShell
  bool has_window(const std::string& label) const override;
  Result<void> create_window(const WindowSpec& spec) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<void> show(const std::string& label) override;
  Result<void> hide(const std::string& label) override;
  Result<void> focus(const std::string& label) override;
  Result<void> minimize(const std::string& label) override;
  Result<void> unminimize(const std::string& label) override;
  Result<void> toggle_maximize(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) const override;
  Result<void> request_close(const std::string& label) override;
  Result<void> start_drag(const std::string& label) override;
  Result<void> start_resize_drag(const std::string& label, ResizeEdge edge) override;
  Result<void> set_always_on_top(const std::string& label, bool on_top) override;
  Result<void> place(const std::string& label, double x, double y, double width, double height) override;
  Result<void> request_attention(const std::string& label) override;
  Result<void> set_excluded_from_capture(const std::string& label, bool excluded) override;
  Result<Point> cursor_position() const override;
  Result<std::optional<Monitor>> monitor_at(Point physical) const override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<void> show_still(const std::string& label, const CapturedFrame& frame, double shade) override;
  Result<void> reveal_page(const std::string& label) override;
  void run_script(const std::string& label, const std::string& script) override;
  void reload_page(const std::string& label) override;
  void exit(int code) override;

  // MainThread
  void post(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_id_; }

  struct Window;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread::id main_thread_id_ = std::this_thread::get_id();
};

}  // namespace tolva::platform::win32
