// Capture-path kernels on a synthetic 3840x2160 BGRA screen: flat UI bars, text-like glyph
// rows and a photo-like gradient, the mix a real monitor grab holds.
//
//   screen_capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "screen_capture/base64.h"
#include "screen_capture/jpeg.h"
#include "screen_capture/pixel_view.h"
#include "screen_capture/resample.h"
#include "screen_capture/screen_capture.h"

namespace {

using tolva::platform::CapturedFrame;
using tolva::platform::PixelFormat;
namespace sc = tolva::screen_capture;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;

// Width, height and the pixel buffer have to be set before the first put or fill, which find a
// pixel from the width alone.
struct Canvas {
  CapturedFrame frame;

  // Checks no bounds: x and y must lie inside the frame. Widening y first makes the byte offset a
  // size_t product, so (1, 1) on a 3840-wide frame is (3840 + 1) * 4 = 15364.
  void put(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &frame.pixels[(std::size_t{y} * frame.width + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  }
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
            std::uint8_t b) {
    for (std::uint32_t y = y0; y < y0 + h && y < frame.height; ++y) {
      for (std::uint32_t x = x0; x < x0 + w && x < frame.width; ++x) put(x, y, r, g, b);
    }
  }
};

CapturedFrame make_screen() {
  Canvas c;
  c.frame.width = kWidth;
  c.frame.height = kHeight;
  c.frame.format = PixelFormat::BGRA;
  c.frame.pixels.resize(std::size_t{kWidth} * kHeight * 4);
  // A fixed seed gives one build the same picture on every run, which keeps timings comparable.
  // Text and noise draw from this one generator in turn, so one more draw changes everything
  // random painted after it.
  std::mt19937 rng(7);

  // Later fills cover earlier ones, so the page goes first. The side bar spans rows 56 to 2095 and
  // meets the task bar, which starts at 2160 - 64 = 2096.
  c.fill(0, 0, kWidth, kHeight, 246, 246, 248);      // page background
  c.fill(0, 0, kWidth, 56, 32, 34, 40);              // title bar
  c.fill(0, kHeight - 64, kWidth, 64, 24, 26, 30);   // task bar
  c.fill(0, 56, 420, kHeight - 120, 228, 230, 236);  // side bar
  for (std::uint32_t i = 0; i < 24; ++i) {           // task bar icons
    c.fill(40 + i * 80, kHeight - 52, 40, 40, 60 + i * 7, 120, 200 - i * 5);
  }

  // Text: lines of 9x16 glyph cells, each glyph a random pattern of strokes.
  const auto text_block = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t ink) {
    for (std::uint32_t line = y0; line + 16 <= y0 + h; line += 26) {
      // Ragged right margin: for w = 340 it takes off 0 to 112 pixels. w must be at least 3, or
      // the modulo divides by zero.
      const std::uint32_t line_end = x0 + w - (rng() % (w / 3));
      for (std::uint32_t x = x0; x + 9 <= line_end; x += 10) {
        if (rng() % 7 == 0) continue;  // word gap
        const std::uint32_t bits = rng();
        for (std::uint32_t gy = 0; gy < 14; ++gy) {
          for (std::uint32_t gx = 0; gx < 8; ++gx) {
            // One bit inks a block 2 pixels wide and 3 high (the last row of blocks is 2 high). gy
            // = 7, gx = 5 reads bit 2 * 4 + 2 = 10; the highest is 4 * 4 + 3 = 19, so 20 of the 32
            // random bits count.
            if ((bits >> ((gy / 3) * 4 + gx / 2)) & 1) c.put(x + gx, line + gy, ink, ink, ink + 10);
          }
        }
      }
    }
  };
  text_block(40, 100, 340, 1900, 60);
  text_block(480, 120, 1800, 1900, 20);

  // Photo-like region: smooth colour fields with fine noise.
  std::normal_distribution<float> noise(0.0f, 4.0f);
  for (std::uint32_t y = 300; y < 1500; ++y) {
    for (std::uint32_t x = 2400; x < 3700; ++x) {
      const float u = static_cast<float>(x - 2400) / 1300.0f;
      const float v = static_cast<float>(y - 300) / 1200.0f;
      // Clamps before the cast, because turning a float outside the byte range into uint8_t is
      // undefined.
      const auto channel = [&](float base) {
        const float value = base + noise(rng);
        return static_cast<std::uint8_t>(std::fmin(255.0f, std::fmax(0.0f, value)));
      };
      c.put(x, y, channel(60 + 150 * u + 30 * std::sin(9 * v)), channel(90 + 120 * v * u + 25 * std::cos(7 * u)),
            channel(200 - 140 * v));
    }
  }
  return c.frame;
}

// Every benchmark calls this before its timed loop, so building the picture on the first call is
// not measured.
const CapturedFrame& screen() {
  static const CapturedFrame frame = make_screen();
  return frame;
}

void BM_OverlayEncode(benchmark::State& state) {
  const CapturedFrame& frame = screen();
  for (auto _ : state) {
    auto b64 = sc::encode_overlay_b64(frame);
    if (!b64) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(b64);
  }
}
BENCHMARK(BM_OverlayEncode)->Unit(benchmark::kMillisecond);

void BM_RegionWholeFrameTo1568(benchmark::State& state) {
  const CapturedFrame& frame = screen();
  for (auto _ : state) {
    auto b64 = sc::crop_region_b64(frame, 0, 0, kWidth, kHeight);
    if (!b64) state.SkipWithError("crop failed");
    benchmark::DoNotOptimize(b64);
  }
}
BENCHMARK(BM_RegionWholeFrameTo1568)->Unit(benchmark::kMillisecond);

// The shrink alone, to separate it from the encoder's share of the line above.
void BM_ResampleWholeFrameTo1568(benchmark::State& state) {
  const CapturedFrame& frame = screen();
  const sc::PixelView whole{frame.pixels.data(), kWidth, kHeight, std::size_t{kWidth} * 4};
  const sc::ImageSize target = sc::region_image_size(kWidth, kHeight);
  for (auto _ : state) {
    auto pixels = sc::resample_triangle(whole, target.width, target.height);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_ResampleWholeFrameTo1568)->Unit(benchmark::kMillisecond);

void BM_Region1200x800(benchmark::State& state) {
  const CapturedFrame& frame = screen();
  for (auto _ : state) {
    // Columns 2300 to 3499 and rows 500 to 1299: 100 columns of flat page, then 1100 of the noisy
    // photo.
    auto b64 = sc::crop_region_b64(frame, 2300, 500, 1200, 800);
    if (!b64) state.SkipWithError("crop failed");
    benchmark::DoNotOptimize(b64);
  }
}
BENCHMARK(BM_Region1200x800)->Unit(benchmark::kMillisecond);

void BM_Base64OverlayJpeg(benchmark::State& state) {
  const CapturedFrame& frame = screen();
  const sc::PixelView whole{frame.pixels.data(), kWidth, kHeight, std::size_t{kWidth} * 4};
  const auto jpeg = sc::encode_jpeg(whole, frame.format, 80);
  if (!jpeg) {
    state.SkipWithError("encode failed");
    // Without this return the loop below would dereference an empty result.
    return;
  }
  for (auto _ : state) {
    auto text = sc::base64_encode(jpeg->bytes());
    benchmark::DoNotOptimize(text.data());
  }
  // Counts the JPEG bytes read, not the longer text written, so throughput is per byte of input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg->size));
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg->size);
}
BENCHMARK(BM_Base64OverlayJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
