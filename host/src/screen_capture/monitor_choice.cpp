#include "screen_capture/monitor_choice.h"

#include <limits>

namespace tolva::screen_capture {
namespace {

// Each squared term fits in 64 unsigned bits for any pair of 32-bit coordinates; only the sum
// can overflow, and it saturates rather than wrapping round to a small distance.
std::uint64_t squared_distance(std::int32_t mx, std::int32_t my, std::int32_t x, std::int32_t y) {
  const auto span = [](std::int32_t a, std::int32_t b) {
    const std::int64_t d = std::int64_t{a} - std::int64_t{b};
    return static_cast<std::uint64_t>(d < 0 ? -d : d);
  };
  const std::uint64_t dx = span(mx, x);
  const std::uint64_t dy = span(my, y);
  const std::uint64_t sx = dx * dx;
  const std::uint64_t sy = dy * dy;
  return sx > std::numeric_limits<std::uint64_t>::max() - sy ? std::numeric_limits<std::uint64_t>::max() : sx + sy;
}

}  // namespace

std::optional<std::size_t> nearest_monitor(const std::vector<platform::MonitorCorner>& monitors, std::int32_t x,
                                           std::int32_t y) {
  std::optional<std::size_t> best;
  std::uint64_t best_distance = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::uint64_t distance = squared_distance(monitors[i].x.value_or(kUnreadableCoordinate),
                                                    monitors[i].y.value_or(kUnreadableCoordinate), x, y);
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tolva::screen_capture
