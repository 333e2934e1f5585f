// The platform's window system as the application starts it: the windows, the main
// thread's event loop and the host of the windows' pages.
#pragma once

#include "platform/page_host.h"
#include "platform/window_shell.h"

namespace tolva::platform {

class DesktopShell : public WindowShell, public MainThread {
 public:
  // Sets up the pages' host (their files, their bridge) over `pages`, which must outlive
  // the shell. Call once, before the first window.
  virtual void start(PageHost& pages) = 0;
  // Runs the event loop until exit(); returns the code given to exit().
  virtual int run() = 0;
};

}  // namespace tolva::platform
