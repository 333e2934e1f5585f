// Where one monitor lies in a screenshot of the whole desktop. A desktop screenshot
// covers the monitors' layout (their bounding box in layout pixels) at one uniform
// scale, usually the largest monitor scale; a monitor is cut out of it at that scale and
// then brought to its own pixel size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/result.h"
#include "platform/window_shell.h"

namespace tolva::platform {

struct PictureCut {
  // The monitor's rectangle in the screenshot's pixels.
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The monitor's own size in pixels (what the capture hands on).
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;
};

// `monitors` as the window system reports them (physical corner and size, scale);
// fails, rather than cutting a partial picture, when the screenshot's shape does not
// match the layout.
Result<PictureCut> monitor_cut(const std::vector<Monitor>& monitors, std::size_t index, std::uint32_t picture_width,
                               std::uint32_t picture_height);

}  // namespace tolva::platform
