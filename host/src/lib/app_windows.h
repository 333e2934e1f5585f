// The application's two windows.
#pragma once

#include "platform/window_shell.h"

namespace tolva {

// The working window: frameless, hidden instead of closed, its page loaded first.
platform::WindowSpec main_window_spec();
// The full-screen capture window, created hidden and placed over a monitor per capture.
platform::WindowSpec overlay_window_spec();

}  // namespace tolva
