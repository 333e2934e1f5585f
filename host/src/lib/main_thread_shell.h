// A WindowShell that may be called from any thread: each call runs on the event-loop
// thread (directly when already there) and the caller waits for its answer.
#pragma once

#include <utility>

#include "lib/on_main_thread.h"

#include "platform/window_shell.h"

namespace tolva {

// Adds no state of its own: each override wraps the same call on shell_ in a lambda and gives it
// to call(), which passes it to on_main_thread. Off the event-loop thread the caller blocks with
// no timeout, so the loop must be running, and the caller must not hold a lock that the loop's
// thread may be waiting for.
class MainThreadShell final : public platform::WindowShell {
 public:
  MainThreadShell(platform::WindowShell& shell, platform::MainThread& main_thread)
      : shell_(shell), main_(main_thread) {}

  // The const overrides can use the same call() because shell_ is a reference member: const on
  // this class does not carry over to the object it refers to.
  bool has_window(const std::string& l) const override {
    return call([&] { return shell_.has_window(l); });
  }
  Result<void> create_window(const platform::WindowSpec& s) override {
    return call([&] { return shell_.create_window(s); });
  }
  // Each call is a separate trip to the event loop. From another thread the window may change
  // between, say, is_visible and a following show, so the answer is only a snapshot.
  Result<bool> is_visible(const std::string& l) const override {
    return call([&] { return shell_.is_visible(l); });
  }
  Result<void> show(const std::string& l) override {
    return call([&] { return shell_.show(l); });
  }
  Result<void> hide(const std::string& l) override {
    return call([&] { return shell_.hide(l); });
  }
  Result<void> focus(const std::string& l) override {
    return call([&] { return shell_.focus(l); });
  }
  Result<void> minimize(const std::string& l) override {
    return call([&] { return shell_.minimize(l); });
  }
  Result<void> unminimize(const std::string& l) override {
    return call([&] { return shell_.unminimize(l); });
  }
  Result<void> toggle_maximize(const std::string& l) override {
    return call([&] { return shell_.toggle_maximize(l); });
  }
  Result<bool> is_maximized(const std::string& l) const override {
    return call([&] { return shell_.is_maximized(l); });
  }
  Result<void> request_close(const std::string& l) override {
    return call([&] { return shell_.request_close(l); });
  }
  Result<void> start_drag(const std::string& l) override {
    return call([&] { return shell_.start_drag(l); });
  }
  Result<void> start_resize_drag(const std::string& l, platform::ResizeEdge e) override {
    return call([&] { return shell_.start_resize_drag(l, e); });
  }
  Result<void> set_always_on_top(const std::string& l, bool on) override {
    return call([&] { return shell_.set_always_on_top(l, on); });
  }
  Result<void> place(const std::string& l, double x, double y, double w, double h) override {
    return call([&] { return shell_.place(l, x, y, w, h); });
  }
  Result<void> request_attention(const std::string& l) override {
    return call([&] { return shell_.request_attention(l); });
  }
  Result<void> set_excluded_from_capture(const std::string& l, bool excluded) override {
    return call([&] { return shell_.set_excluded_from_capture(l, excluded); });
  }
  // The frame is captured by reference, so this class makes no copy of its pixels; it stays valid
  // because the caller is held here until the wrapped call has returned.
  Result<void> show_still(const std::string& l, const platform::CapturedFrame& f, double shade) override {
    return call([&] { return shell_.show_still(l, f, shade); });
  }
  Result<void> reveal_page(const std::string& l) override {
    return call([&] { return shell_.reveal_page(l); });
  }
  Result<platform::Point> cursor_position() const override {
    return call([&] { return shell_.cursor_position(); });
  }
  Result<std::optional<platform::Monitor>> monitor_at(platform::Point p) const override {
    return call([&] { return shell_.monitor_at(p); });
  }
  Result<std::optional<platform::Monitor>> current_monitor(const std::string& l) const override {
    return call([&] { return shell_.current_monitor(l); });
  }
  Result<std::optional<platform::Monitor>> primary_monitor() const override {
    return call([&] { return shell_.primary_monitor(); });
  }
  Result<std::vector<platform::Monitor>> available_monitors() const override {
    return call([&] { return shell_.available_monitors(); });
  }
  // There is no result to report, yet the caller still waits: on return the wrapped run_script has
  // already run, so calls made by one thread keep their order.
  void run_script(const std::string& l, const std::string& script) override {
    call([&] { shell_.run_script(l, script); });
  }
  void reload_page(const std::string& l) override {
    call([&] { shell_.reload_page(l); });
  }
  void exit(int code) override {
    call([&] { shell_.exit(code); });
  }

 private:
  // Capturing by reference in the lambdas above depends on this waiting for the answer; a version
  // that only posted would leave them pointing at ended stack frames. The return type follows the
  // lambda, so void and Result calls share one path.
  template <typename F>
  auto call(F&& f) const -> decltype(f()) {
    return on_main_thread(main_, std::forward<F>(f));
  }

  // Neither object is owned; both must outlive this wrapper and any call still waiting in it.
  platform::WindowShell& shell_;
  platform::MainThread& main_;
};

}  // namespace tolva
