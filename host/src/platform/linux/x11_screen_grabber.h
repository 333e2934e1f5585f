// Monitor grabs from the X server: XRandR monitors; the monitor copied into a pixmap of
// ours within the server (handed out with the frame as its server copy), then read with
// XShm (XGetImage when shared memory is not available). Uses its own display connection,
// so it may run on any thread; calls must not overlap.
#pragma once

#include <memory>

#include "platform/screen_grabber.h"

namespace tolva::platform {

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber();

}  // namespace tolva::platform
