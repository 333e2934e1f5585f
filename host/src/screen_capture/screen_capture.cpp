#include "screen_capture/screen_capture.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "screen_capture/base64.h"
#include "screen_capture/jpeg.h"
#include "screen_capture/monitor_choice.h"
#include "screen_capture/pixel_view.h"
#include "screen_capture/resample.h"

namespace tolva::screen_capture {
namespace {

constexpr int kOverlayQuality = 80;
constexpr int kRegionQuality = 82;
constexpr std::string_view kFrameComment = "frame ";
// How much of an overlay image's text is read for its number: 72 bytes.
constexpr std::size_t kFrameNumberReach = 96;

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

// The bytes of the whole 4-character groups at the start of a base64 text; stops at the
// first character outside the alphabet.
std::vector<std::uint8_t> decode_b64_head(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = value(text[i + k]);
      if (v < 0) return out;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.insert(out.end(), {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>((group >> 8) & 0xFF),
                           static_cast<std::uint8_t>(group & 0xFF)});
  }
  return out;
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

Result<std::string> encode_overlay_b64(const CapturedFrame& frame, std::optional<std::uint32_t> frame_number) {
  constexpr std::string_view kFailure = "Failed to JPEG-encode overlay frame";
  if (!has_all_pixels(frame)) return fail(std::string(kFailure));
  const PixelView whole{frame.pixels.data(), frame.width, frame.height, std::size_t{frame.width} * 4};
  if (!frame_number) return encode_b64(whole, frame.format, kOverlayQuality, kFailure);
  const std::optional<JpegBytes> jpeg = encode_jpeg(whole, frame.format, kOverlayQuality);
  if (!jpeg || jpeg->size < 4) return fail(std::string(kFailure));
  // The comment goes right after the JFIF segment, which must stay first (or after SOI
  // when there is none); its length counts its own two bytes.
  const std::uint8_t* bytes = jpeg->data.get();
  std::size_t at = 2;
  if (bytes[2] == 0xFF && bytes[3] == 0xE0 && jpeg->size >= 6) at += 2 + ((std::size_t{bytes[4]} << 8) | bytes[5]);
  if (at > jpeg->size) return fail(std::string(kFailure));
  const std::string text = std::string(kFrameComment) + std::to_string(*frame_number);
  const std::size_t length = text.size() + 2;
  std::vector<std::uint8_t> file;
  file.reserve(jpeg->size + length + 2);
  file.insert(file.end(), bytes, bytes + at);
  file.insert(file.end(),
              {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
  file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), bytes + at, bytes + jpeg->size);
  return base64_encode(file);
}

std::optional<std::uint32_t> overlay_frame_number(std::string_view image_b64) {
  // Enough text for SOI, a JFIF segment, the comment's header and the longest comment.
  const std::vector<std::uint8_t> head = decode_b64_head(image_b64.substr(0, kFrameNumberReach));
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Application segments may come first; the comment is the first segment after them.
  while (at + 4 <= head.size() && head[at] == 0xFF && head[at + 1] >= 0xE0 && head[at + 1] <= 0xEF)
    at += 2 + ((std::size_t{head[at + 2]} << 8) | head[at + 3]);
  if (at + 4 > head.size() || head[at] != 0xFF || head[at + 1] != 0xFE) return std::nullopt;
  const std::size_t length = (std::size_t{head[at + 2]} << 8) | head[at + 3];
  if (length < 2 || head.size() < at + 2 + length) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(head.data()) + at + 4, length - 2);
  if (!text.starts_with(kFrameComment)) return std::nullopt;
  const std::string_view digits = text.substr(kFrameComment.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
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
