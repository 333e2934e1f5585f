// GTK3 + WebKitGTK window shell: windows by label, each with one web view serving the
// embedded UI from the tolva:// scheme, the bridge's message handler and the event loop.
// The parts live in gtk_app.cpp (windows, event queue), gtk_page.cpp (scheme, bridge,
// navigation policy, automation), gtk_still.cpp (still picture) and gtk_monitors.cpp.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/desktop_shell.h"

namespace tolva::platform::gtk {

class GtkApp final : public DesktopShell {
 public:
  // Initialises GTK. "--automation" among the arguments lets WebKitWebDriver drive the
  // windows.
  GtkApp(int* argc, char*** argv);
  ~GtkApp() override;

  // Started by WebDriver ("--automation").
  bool automation() const;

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

}  // namespace tolva::platform::gtk
