// Shrinking a region to the size sent to the AI service, with a separable triangle filter.
#pragma once

#include <cstdint>
#include <vector>

#include "screen_capture/pixel_view.h"

namespace tolva::screen_capture {

inline constexpr std::uint32_t kMaxRegionSide = 1568;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size a width x height region is sent at: unchanged up to kMaxRegionSide on the longer
// side, otherwise scaled by a single-precision factor, rounded half away from zero, at least 1.
ImageSize region_image_size(std::uint32_t width, std::uint32_t height);

// Per output index of one pass: the source span [first, first + count) and its weights, which
// sum to 1. Weights are stored at a fixed stride of max_count per output index.
struct FilterTaps {
  std::uint32_t max_count = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
};

// Triangle (linear) filter taps for resampling a line of in_length pixels to out_length.
// Both lengths must be > 0.
FilterTaps triangle_taps(std::uint32_t in_length, std::uint32_t out_length);

// Resamples 4-byte pixels to out_width x out_height (both > 0): vertical pass, then horizontal,
// in float, each channel rounded and clamped to 0-255 only at the end. The channels are treated
// alike, so RGBA and BGRA keep their order. The result is tightly packed.
std::vector<std::uint8_t> resample_triangle(const PixelView& source, std::uint32_t out_width, std::uint32_t out_height);

}  // namespace tolva::screen_capture
