// Windows by label, each drawing one web view, and the main-thread event loop.
#pragma once

#include <functional>
#include <string>

#include "lib/result.h"

namespace tolva::platform {

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `task` on the event-loop thread; tasks run in the order they were posted.
  virtual void post(std::function<void()> task) = 0;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual bool has_window(const std::string& label) const = 0;
  virtual Result<void> show(const std::string& label) = 0;
  virtual Result<void> hide(const std::string& label) = 0;
  virtual Result<void> focus(const std::string& label) = 0;
  virtual Result<void> minimize(const std::string& label) = 0;
  virtual Result<void> unminimize(const std::string& label) = 0;
  virtual Result<void> maximize(const std::string& label) = 0;
  virtual Result<void> unmaximize(const std::string& label) = 0;
  virtual Result<void> toggle_maximize(const std::string& label) = 0;
  virtual Result<bool> is_maximized(const std::string& label) const = 0;
  // Same as the user's close request: the main window hides, others close.
  virtual Result<void> request_close(const std::string& label) = 0;
  virtual Result<void> start_drag(const std::string& label) = 0;
  virtual Result<void> start_resize_drag(const std::string& label, ResizeEdge edge) = 0;

  // Runs a script in the window's page (fire and forget, in call order per window).
  virtual void run_script(const std::string& label, const std::string& script) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tolva::platform
