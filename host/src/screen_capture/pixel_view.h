// A read-only window onto 4-byte pixels, so a region can be resampled or encoded in place
// without copying it out of the frame first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva::screen_capture {

struct PixelView {
  const std::uint8_t* data = nullptr;  // first pixel of the top row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next

  const std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
};

}  // namespace tolva::screen_capture
