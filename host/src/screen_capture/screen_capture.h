// Turns a monitor into pixels and pixels into the two JPEG images the rest of the
// system handles: the whole-monitor overlay image and the cropped region image.
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/screen_grabber.h"

namespace tolva::screen_capture {

using platform::CapturedFrame;

// Grabs the monitor whose top-left corner is nearest to (x, y).
Result<CapturedFrame> capture_monitor_at(platform::ScreenGrabber& grabber, std::int32_t x, std::int32_t y);

// The whole frame as base64 JPEG, quality 80, never scaled. With a frame number, a comment
// segment naming it ("frame <number>") follows the JFIF header, so that whoever shows the
// picture can tell the host which capture it shows; decoders skip comments.
Result<std::string> encode_overlay_b64(const CapturedFrame& frame,
                                       std::optional<std::uint32_t> frame_number = std::nullopt);

// The frame number in an overlay image's comment segment, if it has one.
std::optional<std::uint32_t> overlay_frame_number(std::string_view image_b64);

// A rectangle of the frame, at most 1568 pixels on its longer side, as base64 JPEG at quality 82.
Result<std::string> crop_region_b64(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace tolva::screen_capture
