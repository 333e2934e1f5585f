#include "screen_capture/screen_capture.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "screen_capture/base64.h"
#include "screen_capture/jpeg.h"
#include "screen_capture/monitor_choice.h"
#include "screen_capture/pixel_view.h"
#include "screen_capture/resample.h"

namespace tolva::screen_capture {
namespace {

constexpr int kOverlayQuality = 80;
constexpr int kRegionQuality = 82;

// A frame whose buffer is shorter than its size claims must never be read past its end.
bool has_all_pixels(const CapturedFrame& frame) {
  return frame.width == 0 || frame.pixels.size() / 4 / frame.width >= frame.height;
}

Result<std::string> encode_b64(const PixelView& pixels, platform::PixelFormat format, int quality,
                               std::string_view failure) {
  const std::optional<JpegBytes> jpeg = encode_jpeg(pixels, format, quality);
  if (!jpeg) return fail(std::string(failure));
  return base64_encode(jpeg->bytes());
}

}  // namespace

Result<CapturedFrame> capture_monitor_at(platform::ScreenGrabber& grabber, std::int32_t x, std::int32_t y) {
  Result<std::vector<platform::MonitorCorner>> monitors = grabber.monitors();
  if (!monitors) return fail("Could not enumerate the monitors: " + monitors.error());
  const std::optional<std::size_t> index = nearest_monitor(*monitors, x, y);
  if (!index) return fail("No monitors found");
  Result<CapturedFrame> frame = grabber.capture(*index);
  if (!frame) return fail("Could not capture the target monitor: " + frame.error());
  return frame;
}

Result<std::string> encode_overlay_b64(const CapturedFrame& frame) {
  constexpr std::string_view kFailure = "Failed to JPEG-encode overlay frame";
  if (!has_all_pixels(frame)) return fail(std::string(kFailure));
  const PixelView whole{frame.pixels.data(), frame.width, frame.height, std::size_t{frame.width} * 4};
  return encode_b64(whole, frame.format, kOverlayQuality, kFailure);
}

Result<std::string> crop_region_b64(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  constexpr std::string_view kFailure = "Failed to JPEG-encode region";
  if (width == 0 || height == 0) return fail("crop: width/height must be > 0");
  if (x >= frame.width || y >= frame.height) {
    return fail("crop: origin (" + std::to_string(x) + "," + std::to_string(y) + ") outside image (" +
                std::to_string(frame.width) + "x" + std::to_string(frame.height) + ")");
  }
  if (!has_all_pixels(frame)) return fail(std::string(kFailure));

  const std::uint32_t crop_width = std::min(width, frame.width - x);
  const std::uint32_t crop_height = std::min(height, frame.height - y);
  const std::size_t stride = std::size_t{frame.width} * 4;
  // The region is read where it lies in the frame (resampler and encoder take a row stride),
  // so nothing outside it is touched and nothing is copied before the shrink.
  const PixelView region{frame.pixels.data() + std::size_t{y} * stride + std::size_t{x} * 4, crop_width, crop_height,
                         stride};

  const ImageSize target = region_image_size(crop_width, crop_height);
  if (target == ImageSize{crop_width, crop_height}) return encode_b64(region, frame.format, kRegionQuality, kFailure);

  const std::vector<std::uint8_t> shrunk = resample_triangle(region, target.width, target.height);
  const PixelView small{shrunk.data(), target.width, target.height, std::size_t{target.width} * 4};
  return encode_b64(small, frame.format, kRegionQuality, kFailure);
}

}  // namespace tolva::screen_capture
