// The application's one running instance on the desktop: a later start of the program
// and other programs (the desktop's own key bindings, a launcher's Capture action)
// reach it and ask it for something.
#pragma once

#include <functional>

namespace tolva::platform {

class AppInstance {
 public:
  struct Requests {
    std::function<void()> activate;  // the program was started again
    std::function<void()> capture;   // the "capture" action
  };

  virtual ~AppInstance() = default;
  // Main thread, once the main window exists. Requests arrive on the main thread while
  // the event loop runs; one that came in before this call is delivered here.
  virtual void serve(Requests requests) = 0;
};

}  // namespace tolva::platform
