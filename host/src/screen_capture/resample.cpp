#include "screen_capture/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tolva::screen_capture {
namespace {

// The kernels below work on fixed-size blocks so that the compiler vectorises them at -O2,
// where loops whose trip count is not a known multiple of the vector width stay scalar.
constexpr std::size_t kBlock = 16;

// out[k] = sum_j weights[j] * rows[j][k] for k < length.
void vertical_row(const std::uint8_t* const* rows, const float* weights, std::uint32_t taps, std::size_t length,
                  float* out) {
  std::size_t k = 0;
  for (; k + kBlock <= length; k += kBlock) {
    float acc[kBlock] = {};
    for (std::uint32_t j = 0; j < taps; ++j) {
      const std::uint8_t* src = rows[j] + k;
      const float w = weights[j];
      for (std::size_t b = 0; b < kBlock; ++b) acc[b] += w * static_cast<float>(src[b]);
    }
    for (std::size_t b = 0; b < kBlock; ++b) out[k + b] = acc[b];
  }
  for (; k < length; ++k) {
    float acc = 0.0f;
    for (std::uint32_t j = 0; j < taps; ++j) acc += weights[j] * static_cast<float>(rows[j][k]);
    out[k] = acc;
  }
}

// One row of 4-channel float pixels resampled along x. `weights4` holds each weight four
// times over, one per channel, so every tap is a plain 4-wide multiply-add.
void horizontal_row(const float* in, const FilterTaps& taps, const float* weights4, std::uint32_t out_width,
                    float* out) {
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const float* w = weights4 + std::size_t{x} * taps.max_count * 4;
    const float* src = in + std::size_t{taps.first[x]} * 4;
    float acc[4] = {};
    for (std::uint32_t j = 0; j < taps.count[x]; ++j, src += 4, w += 4) {
      for (int c = 0; c < 4; ++c) acc[c] += w[c] * src[c];
    }
    for (int c = 0; c < 4; ++c) out[std::size_t{x} * 4 + c] = acc[c];
  }
}

// Rounds half away from zero. Truncating, then adding one when the fraction is at least a
// half, is exact where adding 0.5 first is not (0.49999997f). Inputs are weighted means of
// bytes, so the conversion to int never overflows.
inline std::int32_t round_half_away(float v) {
  const std::int32_t whole = static_cast<std::int32_t>(v);
  return whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

inline std::uint8_t clamp_to_byte(std::int32_t v) {
  return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
}

// Two loops per block keep float->int and int->byte apart, the form the compiler vectorises.
void to_bytes(const float* in, std::size_t length, std::uint8_t* out) {
  std::size_t k = 0;
  for (; k + kBlock <= length; k += kBlock) {
    std::int32_t rounded[kBlock];
    for (std::size_t b = 0; b < kBlock; ++b) rounded[b] = round_half_away(in[k + b]);
    for (std::size_t b = 0; b < kBlock; ++b) out[k + b] = clamp_to_byte(rounded[b]);
  }
  for (; k < length; ++k) out[k] = clamp_to_byte(round_half_away(in[k]));
}

}  // namespace

ImageSize region_image_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longest = std::max(width, height);
  if (longest <= kMaxRegionSide) return {width, height};
  const float factor = static_cast<float>(kMaxRegionSide) / static_cast<float>(longest);
  const auto scale = [factor](std::uint32_t length) {
    const float scaled = std::round(factor * static_cast<float>(length));
    const std::uint32_t whole = scaled > 0.0f ? static_cast<std::uint32_t>(scaled) : 0;
    return std::max(whole, std::uint32_t{1});
  };
  return {scale(width), scale(height)};
}

FilterTaps triangle_taps(std::uint32_t in_length, std::uint32_t out_length) {
  const float ratio = static_cast<float>(in_length) / static_cast<float>(out_length);
  const float sratio = std::max(ratio, 1.0f);
  const float support = 1.0f * sratio;

  FilterTaps taps;
  taps.first.resize(out_length);
  taps.count.resize(out_length);
  std::vector<std::vector<float>> per_output(out_length);
  const std::int64_t last = std::int64_t{in_length} - 1;
  for (std::uint32_t o = 0; o < out_length; ++o) {
    float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const std::int64_t left =
        std::clamp(static_cast<std::int64_t>(std::floor(centre - support)), std::int64_t{0}, last);
    const std::int64_t right =
        std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1, std::int64_t{in_length});
    centre -= 0.5f;

    std::vector<float>& w = per_output[o];
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float weight = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) - centre) / sratio));
      w.push_back(weight);
      sum += weight;
    }
    if (sum > 0.0f) {
      for (float& weight : w) weight /= sum;
    }
    // Zero weights at the ends add nothing; dropping them shortens the inner loops.
    std::size_t begin = 0;
    std::size_t end = w.size();
    while (end - begin > 1 && w[begin] == 0.0f) ++begin;
    while (end - begin > 1 && w[end - 1] == 0.0f) --end;
    w = std::vector<float>(w.begin() + static_cast<std::ptrdiff_t>(begin),
                           w.begin() + static_cast<std::ptrdiff_t>(end));
    taps.first[o] = static_cast<std::uint32_t>(left + static_cast<std::int64_t>(begin));
    taps.count[o] = static_cast<std::uint32_t>(w.size());
    taps.max_count = std::max(taps.max_count, taps.count[o]);
  }

  taps.weights.assign(std::size_t{out_length} * taps.max_count, 0.0f);
  for (std::uint32_t o = 0; o < out_length; ++o) {
    std::copy(per_output[o].begin(), per_output[o].end(), taps.weights.begin() + std::size_t{o} * taps.max_count);
  }
  return taps;
}

std::vector<std::uint8_t> resample_triangle(const PixelView& source, std::uint32_t out_width,
                                            std::uint32_t out_height) {
  const FilterTaps vertical = triangle_taps(source.height, out_height);
  const FilterTaps horizontal = triangle_taps(source.width, out_width);

  const std::size_t in_row_length = std::size_t{source.width} * 4;
  const std::size_t out_row_length = std::size_t{out_width} * 4;
  std::vector<std::uint8_t> out(out_row_length * out_height);
  // The vertical pass is produced one output row at a time and consumed at once by the
  // horizontal pass: the same arithmetic as two whole-image passes, but the intermediate
  // row stays in cache instead of a full-size float image going through memory.
  std::vector<float> column_pass(in_row_length);
  std::vector<float> row_pass(out_row_length);
  std::vector<const std::uint8_t*> rows(vertical.max_count);
  std::vector<float> weights4(horizontal.weights.size() * 4);
  for (std::size_t i = 0; i < horizontal.weights.size(); ++i) {
    std::fill_n(weights4.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, horizontal.weights[i]);
  }
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint32_t count = vertical.count[y];
    for (std::uint32_t j = 0; j < count; ++j) rows[j] = source.row(vertical.first[y] + j);
    vertical_row(rows.data(), &vertical.weights[std::size_t{y} * vertical.max_count], count, in_row_length,
                 column_pass.data());
    horizontal_row(column_pass.data(), horizontal, weights4.data(), out_width, row_pass.data());
    to_bytes(row_pass.data(), out_row_length, out.data() + out_row_length * y);
  }
  return out;
}

}  // namespace tolva::screen_capture
