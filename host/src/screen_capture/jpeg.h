// Baseline JFIF encoding of 4-byte pixels through TurboJPEG; the fourth byte is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/screen_grabber.h"
#include "screen_capture/pixel_view.h"

namespace tolva::screen_capture {

struct TurboJpegFree {
  void operator()(unsigned char* p) const;
};

// An encoded file, in memory owned by TurboJPEG's allocator.
struct JpegBytes {
  std::unique_ptr<unsigned char, TurboJpegFree> data;
  std::size_t size = 0;

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// 4:2:0, Huffman-coded, single scan. Empty on any encoder failure.
std::optional<JpegBytes> encode_jpeg(const PixelView& pixels, platform::PixelFormat format, int quality);

}  // namespace tolva::screen_capture
