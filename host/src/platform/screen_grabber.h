// Monitor enumeration and full-monitor pixel grabs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/result.h"

namespace tolva::platform {

// Byte order of one 4-byte pixel. The X server hands out BGRX; keeping it avoids a
// full-frame swizzle before encoding.
enum class PixelFormat { RGBA, BGRA };

// The display server's own copy of a grabbed frame (on X11 a pixmap of the screen's
// depth): a window can show it without the pixels travelling to the server again.
struct ServerCopy {
  std::uint64_t pixmap = 0;
  int depth = 0;
};

struct CapturedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::RGBA;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom, no padding
  // Set by grabbers that keep one; it holds the same picture as `pixels` only until the
  // grabber's next capture, which reuses it.
  std::optional<ServerCopy> server_copy;
};

// A monitor's top-left corner in physical desktop pixels; each coordinate may be unreadable.
struct MonitorCorner {
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  virtual Result<std::vector<MonitorCorner>> monitors() = 0;
  // Grabs the monitor at `index` of the last monitors() answer at its native resolution.
  virtual Result<CapturedFrame> capture(std::size_t index) = 0;
};

}  // namespace tolva::platform
