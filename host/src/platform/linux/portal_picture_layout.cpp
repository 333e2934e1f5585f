/*
 * Turns one monitor's place in the layout into a rectangle of screenshot pixels. Each monitor is
 * divided by its own scale so that all share one plane, whose bounding box is then laid over the
 * picture. Empty input and a picture of the wrong shape end in an error.
 */
#include "platform/linux/portal_picture_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolva::platform {

namespace {

struct LayoutRect {
  double x, y, width, height;
};

LayoutRect in_layout_pixels(const Monitor& m) {
  const double scale = m.scale > 0 ? m.scale : 1.0;
  return {m.x / scale, m.y / scale, m.width / scale, m.height / scale};
}

std::uint32_t to_pixels(double value) {
  return static_cast<std::uint32_t>(std::max(0.0, std::round(value)));
}

}  // namespace

Result<PictureCut> monitor_cut(const std::vector<Monitor>& monitors, std::size_t index, std::uint32_t picture_width,
                               std::uint32_t picture_height) {
  if (index >= monitors.size()) return fail("There is no monitor number " + std::to_string(index) + ".");
  const Monitor& chosen = monitors[index];
  // A monitor with a size also gives the bounding box a width and height above zero, which the
  // divisions below need.
  if (chosen.width == 0 || chosen.height == 0) return fail("The monitor reports no size.");
  if (picture_width == 0 || picture_height == 0) return fail("The desktop's screenshot is empty.");

  double left = std::numeric_limits<double>::max(), top = left;
  double right = std::numeric_limits<double>::lowest(), bottom = right;
  for (const auto& m : monitors) {
    const LayoutRect r = in_layout_pixels(m);
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  const double scale_x = picture_width / (right - left);
  const double scale_y = picture_height / (bottom - top);
  // A few pixels of rounding are fine; more means the picture shows something other
  // than these monitors (another layout, one output only).
  const double expected_height = scale_x * (bottom - top);
  // With a 3840x1080 layout, a 7680x2160 picture gives 2160 and passes; one output's 3840x2160
  // gives 1080 against 2160, far beyond the 21.6 allowed.
  if (std::abs(expected_height - picture_height) > std::max(2.0, picture_height * 0.01))
    return fail("The desktop's screenshot does not match the monitors' layout.");

  const LayoutRect r = in_layout_pixels(chosen);
  PictureCut cut;
  cut.x = to_pixels((r.x - left) * scale_x);
  cut.y = to_pixels((r.y - top) * scale_y);
  // Rounding may push the edge past the picture, so the size is clipped; the inner min keeps the
  // unsigned subtraction from wrapping.
  cut.width = std::min(to_pixels(r.width * scale_x), picture_width - std::min(cut.x, picture_width));
  cut.height = std::min(to_pixels(r.height * scale_y), picture_height - std::min(cut.y, picture_height));
  if (cut.width == 0 || cut.height == 0) return fail("The monitor lies outside the desktop's screenshot.");
  cut.out_width = chosen.width;
  cut.out_height = chosen.height;
  return cut;
}

}  // namespace tolva::platform
