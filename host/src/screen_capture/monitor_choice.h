// Finding, among the capture library's monitors, the one whose top-left corner is nearest
// to a point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_grabber.h"

namespace tolva::screen_capture {

// Stands in for a corner coordinate that cannot be read.
inline constexpr std::int32_t kUnreadableCoordinate = 0x3FFFFFFF;

// Index of the monitor with the smallest squared distance from its corner to (x, y); ties go
// to the first. Empty only when there are no monitors.
std::optional<std::size_t> nearest_monitor(const std::vector<platform::MonitorCorner>& monitors, std::int32_t x,
                                           std::int32_t y);

}  // namespace tolva::screen_capture
