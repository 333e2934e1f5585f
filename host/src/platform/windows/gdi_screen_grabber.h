// Monitor grabs through GDI: monitors from EnumDisplayMonitors, pixels by BitBlt from the
// screen into a top-down 32-bit DIB section (BGRA). Coordinates are physical pixels
// whatever the calling thread's DPI awareness. Calls must not overlap.
#pragma once

#include <memory>

#include "platform/screen_grabber.h"

namespace tolva::platform {

std::unique_ptr<ScreenGrabber> make_gdi_screen_grabber();

}  // namespace tolva::platform
