#include "screen_capture/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace tolva::screen_capture {
namespace {

TEST(RegionImageSize, ShrinksOnlyPast1568OnTheLongerSide) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  const Case cases[] = {
      {2000, 1000, 1568, 784},  {1000, 3000, 523, 1568}, {1568, 900, 1568, 900},    {1568, 1568, 1568, 1568},
      {1569, 1569, 1568, 1568}, {10000, 3, 1568, 1},     {3, 10000, 1, 1568},       {1, 1, 1, 1},
      {3840, 2160, 1568, 882},  {1569, 1000, 1568, 999}, {4294967295u, 1, 1568, 1}, {3136, 1, 1568, 1},
      {3136, 3, 1568, 2},  // 1.5 rounds half away from zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(region_image_size(c.w, c.h), (ImageSize{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
}

TEST(TriangleTaps, MatchHandComputedWeights) {
  // 4 -> 2: ratio 2, so each output reaches 2 source pixels either side of its centre.
  // Output 0 is centred on 0.5: pixels 0, 1, 2 weigh 0.75, 0.75, 0.25 before normalising.
  const FilterTaps taps = triangle_taps(4, 2);
  ASSERT_EQ(taps.first, (std::vector<std::uint32_t>{0, 1}));
  ASSERT_EQ(taps.count, (std::vector<std::uint32_t>{3, 3}));
  const float expected[2][3] = {{3 / 7.0f, 3 / 7.0f, 1 / 7.0f}, {1 / 7.0f, 3 / 7.0f, 3 / 7.0f}};
  for (std::uint32_t o = 0; o < 2; ++o) {
    for (std::uint32_t j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ(taps.weights[o * taps.max_count + j], expected[o][j]) << o << "," << j;
    }
  }

  // Same length: every output is its own source pixel.
  const FilterTaps same = triangle_taps(5, 5);
  for (std::uint32_t o = 0; o < 5; ++o) {
    ASSERT_EQ(same.count[o], 1u);
    EXPECT_EQ(same.first[o], o);
    EXPECT_EQ(same.weights[o * same.max_count], 1.0f);
  }
}

TEST(TriangleTaps, StayInsideTheSourceAndSumToOne) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{3840, 1568}, {2160, 882},  {10000, 1568},
                                                           {3, 1},       {1569, 1568}, {7, 3}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(::testing::Message() << in << " -> " << out);
    const FilterTaps taps = triangle_taps(in, out);
    ASSERT_EQ(taps.first.size(), out);
    for (std::uint32_t o = 0; o < out; ++o) {
      ASSERT_GE(taps.count[o], 1u);
      ASSERT_LE(taps.first[o] + taps.count[o], in);
      const float* w = &taps.weights[std::size_t{o} * taps.max_count];
      EXPECT_NEAR(std::accumulate(w, w + taps.count[o], 0.0), 1.0, 1e-5);
      EXPECT_TRUE(std::all_of(w, w + taps.count[o], [](float v) { return v >= 0.0f; }));
    }
  }
}

// 4x4 -> 2x2 with the taps above. The first three channels are linear in x and y, so each
// output is the channel at the weighted mean position: 5/7 or 16/7 along either axis. The
// fourth is 11 in column 2 only: 11/7 = 1.57 and 33/7 = 4.71, which must round, not truncate.
TEST(ResampleTriangle, ProducesHandComputedValuesPerChannel) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = &pixels[(y * 4 + x) * 4];
      p[0] = static_cast<std::uint8_t>(70 * y + 7 * x);
      p[1] = static_cast<std::uint8_t>(7 * x);
      p[2] = static_cast<std::uint8_t>(70 * y);
      p[3] = x == 2 ? 11 : 0;
    }
  }
  const std::vector<std::uint8_t> out = resample_triangle({pixels.data(), 4, 4, 16}, 2, 2);
  const std::vector<std::uint8_t> expected = {
      55,  5, 50,  2, 66,  16, 50,  5,  // row 0: y mean 5/7
      165, 5, 160, 2, 176, 16, 160, 5,  // row 1: y mean 16/7
  };
  EXPECT_EQ(out, expected);
}

// Independent reference: the 2-D weighted sum written out directly, in double.
std::vector<double> reference_weights(std::uint32_t in, std::uint32_t out, std::uint32_t o, std::uint32_t& first) {
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);
  const double centre = (o + 0.5) * ratio;
  const long lo = std::clamp(static_cast<long>(std::floor(centre - scale)), 0L, static_cast<long>(in) - 1);
  const long hi = std::clamp(static_cast<long>(std::ceil(centre + scale)), lo + 1, static_cast<long>(in));
  std::vector<double> w;
  double sum = 0;
  for (long i = lo; i < hi; ++i) {
    w.push_back(std::max(0.0, 1.0 - std::abs((i - (centre - 0.5)) / scale)));
    sum += w.back();
  }
  for (double& v : w) v /= sum;
  first = static_cast<std::uint32_t>(lo);
  return w;
}

TEST(ResampleTriangle, MatchesADirectTwoDimensionalSumWithinOne) {
  struct Case {
    std::uint32_t in_w, in_h, out_w, out_h;
  };
  // Odd ratios, a pass that keeps its length, widths that are not a multiple of the kernel's
  // block, and a region with a row stride wider than itself.
  const Case cases[] = {{37, 23, 11, 7}, {53, 9, 20, 9}, {9, 53, 9, 20}, {41, 17, 40, 16}, {300, 5, 97, 1}};
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
    const std::uint32_t pad = 3;  // pixels past the region's right edge on every row
    const std::size_t stride = std::size_t{c.in_w + pad} * 4;
    std::vector<std::uint8_t> pixels(stride * c.in_h);
    for (std::uint32_t y = 0; y < c.in_h; ++y) {
      for (std::uint32_t x = 0; x < c.in_w + pad; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          // Mostly smooth with hard edges and noise, like screen content; padding is bright.
          const int smooth = static_cast<int>(x * 5 + y * 3 + ch * 40) % 256;
          const int v = x >= c.in_w ? 255 : ((x / 4 + y / 3) % 5 == 0 ? static_cast<int>(rng() % 256) : smooth);
          pixels[y * stride + x * 4 + ch] = static_cast<std::uint8_t>(v);
        }
      }
    }
    const std::vector<std::uint8_t> out = resample_triangle({pixels.data(), c.in_w, c.in_h, stride}, c.out_w, c.out_h);
    ASSERT_EQ(out.size(), std::size_t{c.out_w} * c.out_h * 4);

    for (std::uint32_t oy = 0; oy < c.out_h; ++oy) {
      std::uint32_t y0 = 0;
      const std::vector<double> wy = reference_weights(c.in_h, c.out_h, oy, y0);
      for (std::uint32_t ox = 0; ox < c.out_w; ++ox) {
        std::uint32_t x0 = 0;
        const std::vector<double> wx = reference_weights(c.in_w, c.out_w, ox, x0);
        for (int ch = 0; ch < 4; ++ch) {
          double sum = 0;
          for (std::size_t i = 0; i < wy.size(); ++i) {
            for (std::size_t j = 0; j < wx.size(); ++j) {
              sum += wy[i] * wx[j] * pixels[(y0 + i) * stride + (x0 + j) * 4 + ch];
            }
          }
          const int got = out[(std::size_t{oy} * c.out_w + ox) * 4 + ch];
          ASSERT_NEAR(got, sum, 1.0) << "at " << ox << "," << oy << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolva::screen_capture
