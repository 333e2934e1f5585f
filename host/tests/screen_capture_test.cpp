/*
 * Runs monitor choice, cropping, JPEG encoding and base64 through their public calls and judges
 * the results from outside. A fake grabber stands in for the display, so monitor tests need no
 * screen. The image tests build synthetic frames whose pixels follow a formula, encode them, undo
 * the base64 with a separate test decoder, and then either decompress the picture with TurboJPEG
 * to compare colours or walk the raw marker segments. Because JPEG is lossy, decoded colours are
 * compared with the frame within a tolerance, while two encodings of the same frame are expected
 * to match exactly.
 */
#include "screen_capture/screen_capture.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>
#include "test_base64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screen_capture/base64.h"

namespace tolva::screen_capture {
namespace {

using platform::MonitorCorner;
using platform::PixelFormat;

// ---------------------------------------------------------------------------------------------
// Helpers

class FakeGrabber : public platform::ScreenGrabber {
 public:
  // Holds either a list or a failure, so one member drives both outcomes of monitors(). The
  // default is a successful but empty list.
  Result<std::vector<MonitorCorner>> listing = std::vector<MonitorCorner>{};
  // When set, capture() fails with this text as its cause.
  std::optional<std::string> capture_failure;
  // Indices passed to capture(), in call order. Nothing resets it between calls, so a test that
  // reuses a grabber sees the sum of them.
  std::vector<std::size_t> captured;

  Result<std::vector<MonitorCorner>> monitors() override { return listing; }
  // Frames are told apart by their width: monitor i is (i + 1) pixels wide.
  Result<CapturedFrame> capture(std::size_t index) override {
    // Recorded before the failure check, so a refused capture still counts as an attempt.
    captured.push_back(index);
    if (capture_failure) return fail(*capture_failure);
    CapturedFrame frame;
    frame.width = static_cast<std::uint32_t>(index + 1);
    frame.height = 1;
    frame.pixels.assign(frame.width * 4, 0);
    return frame;
  }
};

// Plain decoder, independent of the encoder under test; fails the test on a bad character.
using tolva::testing::base64_decode;

// A decompressed picture as tightly packed RGB rows, three bytes per pixel. After an unreadable
// header it stays 0 x 0 with no pixels.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Rows are stored one after another, so in a picture 96 wide the pixel (1, 2) starts at byte (2
  // * 96 + 1) * 3 = 579. There is no bounds check: x and y must lie inside the picture.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// TurboJPEG hands out its handle as a plain void pointer, which the default deleter cannot delete,
// so unique_ptr needs this one to release it on every return path.
struct DecompressorFree {
  void operator()(void* h) const { tjDestroy(h); }
};

// Reads the header first, since the output buffer can only be sized once width and height are
// known. Failures are added to the running test without stopping it, because a function that
// returns a value cannot use the ASSERT macros.
Decoded decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  std::unique_ptr<void, DecompressorFree> handle(tjInitDecompress());
  Decoded d;
  int subsamp = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &d.width, &d.height, &subsamp, &colorspace) != 0) {
    ADD_FAILURE() << "not a readable JPEG: " << tjGetErrorStr2(handle.get());
    return {};
  }
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  // The 0 after the width is the row pitch and means rows without padding, which is the layout
  // Decoded::at() indexes. If this step fails, the size from the header is still returned.
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) {
    ADD_FAILURE() << "JPEG does not decode: " << tjGetErrorStr2(handle.get());
  }
  return d;
}

// Lets a test pass an encoder's result straight in: a failed result becomes a test failure showing
// the encoder's own message, and the caller gets an empty picture.
Decoded decode_b64_jpeg(const Result<std::string>& b64) {
  if (!b64) {
    ADD_FAILURE() << b64.error();
    return {};
  }
  return decode_jpeg(base64_decode(*b64));
}

// A frame whose pixel (x, y) is rgb(x, y), stored in `format`'s byte order with alpha 255.
template <typename Fn>
CapturedFrame make_frame(std::uint32_t width, std::uint32_t height, PixelFormat format, Fn rgb) {
  CapturedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.format = format;
  // Widened before multiplying, so the byte count is not computed in 32 bits.
  frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<int, 3> c = rgb(x, y);
      // Rows have no padding between them, so a frame takes exactly width * height * 4 bytes.
      std::uint8_t* p = &frame.pixels[(std::size_t{y} * width + x) * 4];
      // Only red and blue trade places between the two formats; green is the second byte in both.
      // For BGRA, c[2] (blue) goes first.
      const bool bgr = format == PixelFormat::BGRA;
      p[0] = static_cast<std::uint8_t>(bgr ? c[2] : c[0]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(bgr ? c[0] : c[2]);
      p[3] = 255;
    }
  }
  return frame;
}

CapturedFrame solid(std::uint32_t width, std::uint32_t height, PixelFormat format, std::array<int, 3> rgb) {
  return make_frame(width, height, format, [rgb](std::uint32_t, std::uint32_t) { return rgb; });
}

// Checks the three channels separately, so a failure names the channel that drifted. The tolerance
// absorbs JPEG rounding and is chosen by each caller.
void expect_near_colour(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

// ---------------------------------------------------------------------------------------------
// Choosing the monitor

TEST(CaptureMonitorAt, CapturesTheMonitorWithTheNearestTopLeftCorner) {
  // With these limits, coordinate differences leave the 32-bit range. From kMin to an unreadable
  // corner is 2147483648 + 1073741823 = 3221225471 per axis, and the sum of two such squares,
  // about 2.07e19, exceeds even an unsigned 64-bit integer.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Two corners 1920 apart, so the tie lies at x = 960: there both distances are 960 and index 0
  // wins; at 961 they are 961 and 959 and index 1 wins.
  const std::vector<MonitorCorner> side_by_side = {{0, 0}, {1920, 0}};
  struct Case {
    const char* name;
    std::vector<MonitorCorner> monitors;
    std::int32_t x, y;
    std::size_t expected;
  };
  const Case cases[] = {
      {"exact corner of the second", side_by_side, 1920, 0, 1},
      {"halfway: the tie goes to the first", side_by_side, 960, 0, 0},
      {"one pixel past halfway", side_by_side, 961, 0, 1},
      {"far right of everything", side_by_side, 90000, -40000, 1},
      {"far left of everything", side_by_side, -90000, 40000, 0},
      {"inside the first monitor but nearer the second's corner", side_by_side, 1800, 100, 1},
      {"unreadable x counts as 1073741823", {{std::nullopt, 0}, {5000, 5000}}, 0, 0, 1},
      {"unreadable y counts as 1073741823", {{5000, 5000}, {0, std::nullopt}}, 0, 1073741823, 1},
      {"unreadable corner wins when the point is there",
       {{0, 0}, {std::nullopt, std::nullopt}},
       1073741823,
       1073741823,
       1},
      {"extreme point: no overflow", {{std::nullopt, std::nullopt}, {0, 0}}, kMin, kMin, 1},
      {"extreme corners", {{kMax, kMax}, {kMin, kMin}}, kMin + 5, kMin, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGrabber grabber;
    grabber.listing = c.monitors;
    const Result<CapturedFrame> frame = capture_monitor_at(grabber, c.x, c.y);
    ASSERT_TRUE(frame.ok()) << frame.error();
    // The braces build a list holding the one index, not a vector of that length, so this also
    // proves that capture() ran exactly once.
    EXPECT_EQ(grabber.captured, std::vector<std::size_t>{c.expected});
    // The fake's frame width encodes the index, which shows that the returned frame is the
    // captured one.
    EXPECT_EQ(frame->width, c.expected + 1);
  }
}

// Walks through the failures in the order the steps run: listing, an empty list, then the capture
// itself. The same grabber serves all three, so its record of captures carries over.
TEST(CaptureMonitorAt, ReportsWhichStepFailedWithTheCauseAfterAColon) {
  FakeGrabber grabber;
  grabber.listing = fail("connection to the display was lost");
  Result<CapturedFrame> frame = capture_monitor_at(grabber, 0, 0);
  ASSERT_FALSE(frame.ok());
  EXPECT_NE(frame.error().find("enumerate"), std::string::npos) << frame.error();
  EXPECT_TRUE(frame.error().ends_with(": connection to the display was lost")) << frame.error();
  // A failed listing must end the call before any capture is tried.
  EXPECT_TRUE(grabber.captured.empty());

  // A listing that succeeds with no entries is an error of its own, with a fixed message and no
  // cause after a colon.
  grabber.listing = std::vector<MonitorCorner>{};
  frame = capture_monitor_at(grabber, 0, 0);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), "No monitors found");
  EXPECT_TRUE(grabber.captured.empty());

  grabber.listing = std::vector<MonitorCorner>{{0, 0}, {1920, 0}};
  grabber.capture_failure = "BadMatch (invalid parameter attributes)";
  frame = capture_monitor_at(grabber, 1920, 0);
  ASSERT_FALSE(frame.ok());
  EXPECT_NE(frame.error().find("target monitor"), std::string::npos) << frame.error();
  EXPECT_NE(frame.error().find("captur"), std::string::npos) << frame.error();
  EXPECT_TRUE(frame.error().ends_with(": BadMatch (invalid parameter attributes)")) << frame.error();
  // One entry after three calls: the first two never reached capture(), and the failed capture was
  // not retried or moved to the other monitor.
  EXPECT_EQ(grabber.captured, std::vector<std::size_t>{1});
}

// ---------------------------------------------------------------------------------------------
// Cropping

TEST(CropRegion, RejectsAnEmptyRectangleOrAnOriginOutsideTheFrame) {
  const CapturedFrame frame = solid(100, 50, PixelFormat::RGBA, {10, 20, 30});
  struct Case {
    std::uint32_t x, y, w, h;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 0, 10, "crop: width/height must be > 0"},
      {0, 0, 10, 0, "crop: width/height must be > 0"},
      {500, 500, 0, 0, "crop: width/height must be > 0"},
      {100, 5, 10, 10, "crop: origin (100,5) outside image (100x50)"},
      {3, 50, 10, 10, "crop: origin (3,50) outside image (100x50)"},
      {4294967295u, 4294967295u, 1, 1, "crop: origin (4294967295,4294967295) outside image (100x50)"},
  };
  for (const Case& c : cases) {
    const Result<std::string> r = crop_region_b64(frame, c.x, c.y, c.w, c.h);
    ASSERT_FALSE(r.ok()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(r.error(), c.message);
  }
}

// A region that starts inside the frame but runs past it is cut, not refused: from (48, 32) with
// size 500 x 500, a 96 x 64 frame leaves 96 - 48 = 48 by 64 - 32 = 32 pixels.
TEST(CropRegion, ClampsToTheFrameAndTakesOnlyTheRegionsPixels) {
  // Four flat quadrants, so a wrong origin or a clamp at the wrong edge shows in the colour.
  const std::array<int, 3> tl{250, 20, 20}, tr{20, 250, 20}, bl{20, 20, 250}, br{240, 240, 30};
  const CapturedFrame frame = make_frame(96, 64, PixelFormat::RGBA, [&](std::uint32_t x, std::uint32_t y) {
    return y < 32 ? (x < 48 ? tl : tr) : (x < 48 ? bl : br);
  });
  struct Case {
    std::uint32_t x, y, w, h;
    int want_w, want_h;
    std::array<int, 3> colour;
  };
  const Case cases[] = {
      {48, 32, 500, 500, 48, 32, br},  // runs past the right and bottom edges
      {95, 0, 500, 16, 1, 16, tr},     // x = width - 1: one pixel wide
      {0, 63, 16, 9, 16, 1, bl},       // y = height - 1: one pixel high
      {8, 40, 16, 16, 16, 16, bl},     // fully inside
      {56, 0, 40, 32, 40, 32, tr},     // exactly to the edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    const Decoded d = decode_b64_jpeg(crop_region_b64(frame, c.x, c.y, c.w, c.h));
    ASSERT_EQ(d.width, c.want_w);
    ASSERT_EQ(d.height, c.want_h);
    // Each region lies within one quadrant, so every decoded pixel must have the same colour.
    // Checking them all catches a region that is off by a single row or column.
    for (int y = 0; y < d.height; ++y) {
      for (int x = 0; x < d.width; ++x) expect_near_colour(d.at(x, y), c.colour, 12);
    }
  }
}

// Both sides shrink by the same factor: 2000 x 1000 becomes 1568 wide and 1000 * 1568 / 2000 = 784
// high.
TEST(CropRegion, LargeRegionsAreShrunkToAtMost1568OnTheLongerSide) {
  // Red grows from 0 to 255 across the width and green down the height, so a colour tells where in
  // the source a pixel came from. Blue is constant.
  const CapturedFrame frame = make_frame(2000, 1000, PixelFormat::BGRA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x * 255 / 1999), static_cast<int>(y * 255 / 999), 128};
  });
  Decoded d = decode_b64_jpeg(crop_region_b64(frame, 0, 0, 2000, 1000));
  EXPECT_EQ(d.width, 1568);
  EXPECT_EQ(d.height, 784);
  // The shrink keeps the picture where it was: corners and centre hold the same colours.
  expect_near_colour(d.at(0, 0), {0, 0, 128}, 6);
  expect_near_colour(d.at(1567, 783), {255, 255, 128}, 6);
  // The centre (784, 392) maps back to about (1000, 500) in the frame, where 1000 * 255 / 1999 and
  // 500 * 255 / 999 both give 127.
  expect_near_colour(d.at(784, 392), {128, 128, 128}, 6);

  // One pixel over the limit already shrinks: 1000 * 1568 / 1569 is about 999.4 and comes out as
  // 999. At exactly 1568, below, the region keeps its size. The x origins 431 and 432 make both
  // regions end at the frame's right edge.
  d = decode_b64_jpeg(crop_region_b64(frame, 431, 0, 1569, 1000));
  EXPECT_EQ(d.width, 1568);
  EXPECT_EQ(d.height, 999);
  d = decode_b64_jpeg(crop_region_b64(frame, 432, 0, 1568, 1000));
  EXPECT_EQ(d.width, 1568);
  EXPECT_EQ(d.height, 1000);
}

// ---------------------------------------------------------------------------------------------
// The JPEG files

struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;
};

// Splits the header into marker segments up to the start of scan, then checks that the
// entropy-coded data holds no further marker than restarts before the end-of-image.
std::vector<Segment> jpeg_segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> segments;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    ADD_FAILURE() << "no start-of-image marker at the start";
    return segments;
  }
  // Starts behind the two start-of-image bytes, which carry no length and are not put in the list.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) {
      ADD_FAILURE() << "expected a marker at byte " << i;
      return segments;
    }
    const std::uint8_t marker = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker. For FF E0 00 10 it
    // is 16, so the body is the 14 bytes from i + 4 and the next marker is at i + 18.
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    segments.push_back({marker, {jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length}});
    i += 2 + length;
    // The scan header is kept as the last segment. After it comes compressed data without lengths,
    // so i now stands on the first such byte and the second loop has to search instead of jump.
    if (marker == 0xDA) break;
  }
  for (; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    const std::uint8_t next = jpeg[i + 1];
    // Inside the scan a data byte FF is written as FF 00, and D0 to D7 are the restart markers, so
    // neither ends the data. Another scan or table here, as in a progressive file, fails the check
    // below.
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
    EXPECT_EQ(next, 0xD9) << "marker inside or after the scan at byte " << i;
    EXPECT_EQ(i + 2, jpeg.size()) << "end-of-image is not the last thing in the file";
    return segments;
  }
  ADD_FAILURE() << "no end-of-image marker";
  return segments;
}

// IJG scaling of the standard tables, in the zigzag order the file stores them in.
std::array<int, 64> expected_table(bool chroma, int quality) {
  static constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // Quality 80 gives scale 40 and quality 82 gives 36. With base 16 and scale 40, the entry is (16
  // * 40 + 50) / 100 = 6, where the 50 rounds to nearest.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> table{};
  for (int k = 0; k < 64; ++k) {
    // The base tables are in row order while k counts in file order. Position 2 in the file, for
    // instance, is entry 8, the first of the second row.
    const int base = (chroma ? kChroma : kLuma)[kZigzag[k]];
    // Zero would be an invalid divisor, and 255 is the largest value an 8-bit table entry can
    // hold.
    table[k] = std::clamp((base * scale + 50) / 100, 1, 255);
  }
  return table;
}

// Checks structure rather than pixels: JFIF header first, one baseline frame with three 8-bit
// components, one scan, and the tables for the given quality. Its ASSERTs leave only this
// function, so a calling test goes on after a failure here.
void expect_baseline_jfif(const std::vector<std::uint8_t>& jpeg, int quality) {
  const std::vector<Segment> segments = jpeg_segments(jpeg);
  ASSERT_FALSE(segments.empty());
  ASSERT_EQ(segments[0].marker, 0xE0) << "JFIF segment first";
  // The length 5 is given explicitly because the identifier includes its zero byte; without it the
  // string would stop at four characters.
  EXPECT_EQ(std::string(segments[0].body.begin(), segments[0].body.begin() + 5), std::string("JFIF\0", 5));

  int frames = 0, scans = 0, huffman_tables = 0;
  std::vector<std::array<int, 64>> quant_tables;
  for (const Segment& s : segments) {
    // C0 to CF are start-of-frame markers except for three: C4 holds Huffman tables, C8 is
    // reserved and CC sets up arithmetic coding.
    if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
      ++frames;
      EXPECT_EQ(s.marker, 0xC0) << "not a baseline start-of-frame";
      EXPECT_EQ(s.body[0], 8) << "sample precision";
      // The frame body begins with one byte of precision, two of height and two of width, which
      // puts the component count at index 5.
      EXPECT_EQ(s.body[5], 3) << "component count";
    }
    if (s.marker == 0xCC) ADD_FAILURE() << "arithmetic coding conditioning segment";
    if (s.marker == 0xDA) ++scans;
    if (s.marker == 0xC4) {
      for (std::size_t i = 0; i < s.body.size();) {  // several tables may share one segment
        ++huffman_tables;
        int symbols = 0;
        // Each table is one byte of class and id, then 16 counts of codes per length, then that
        // many symbols. Summing the counts gives the step to the next table: 12 symbols make 17 +
        // 12 = 29 bytes.
        for (int k = 1; k <= 16; ++k) symbols += s.body[i + k];
        i += 17 + symbols;
      }
    }
    if (s.marker == 0xDB) {
      // A table is one byte of precision and id plus 64 entries. The step of 65 fits only 8-bit
      // entries, which is what the check on the upper four bits confirms.
      for (std::size_t i = 0; i < s.body.size(); i += 65) {
        EXPECT_EQ(s.body[i] >> 4, 0) << "8-bit quantisation entries";
        std::array<int, 64> table{};
        for (int k = 0; k < 64; ++k) table[k] = s.body[i + 1 + k];
        quant_tables.push_back(table);
      }
    }
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(scans, 1);
  // One DC and one AC table each for luma and chroma.
  EXPECT_EQ(huffman_tables, 4);
  ASSERT_EQ(quant_tables.size(), 2u);
  // Tables are compared in file order, so luma must be written before chroma.
  EXPECT_EQ(quant_tables[0], expected_table(false, quality));
  EXPECT_EQ(quant_tables[1], expected_table(true, quality));
}

// Overlays are expected at quality 80 and regions at 82, whether or not the region was shrunk.
TEST(EncodedImages, AreBaselineThreeComponentJfifAtTheirQuality) {
  const CapturedFrame frame = make_frame(300, 200, PixelFormat::RGBA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x % 256), static_cast<int>(y), static_cast<int>((x + y) % 256)};
  });
  const Result<std::string> overlay = encode_overlay_b64(frame);
  ASSERT_TRUE(overlay.ok()) << overlay.error();
  {
    SCOPED_TRACE("overlay");
    expect_baseline_jfif(base64_decode(*overlay), 80);
  }
  const Result<std::string> region = crop_region_b64(frame, 10, 10, 100, 100);
  ASSERT_TRUE(region.ok()) << region.error();
  {
    SCOPED_TRACE("region");
    expect_baseline_jfif(base64_decode(*region), 82);
  }
  // Wider than the 1568 limit, so this region takes the shrinking path before it is encoded.
  const CapturedFrame wide = solid(3200, 16, PixelFormat::BGRA, {1, 2, 3});
  const Result<std::string> shrunk = crop_region_b64(wide, 0, 0, 3200, 16);
  ASSERT_TRUE(shrunk.ok()) << shrunk.error();
  {
    SCOPED_TRACE("shrunk region");
    expect_baseline_jfif(base64_decode(*shrunk), 82);
  }
  for (const std::string* text : {&*overlay, &*region, &*shrunk}) {
    // This alphabet has no line breaks and no colon, so wrapped lines or a data URL prefix would
    // fail here.
    EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_TRUE(text->starts_with("/9j/")) << "FF D8 FF, with no prefix";
  }
}

// The number travels inside the JPEG as a comment segment with the text "frame N", placed right
// behind the JFIF segment. The picture data must not change because of it.
TEST(EncodedImages, ANumberedOverlayNamesItsFrameAndShowsTheSamePicture) {
  const CapturedFrame frame = make_frame(320, 40, PixelFormat::BGRA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x % 256), static_cast<int>(y * 4), 90};
  });
  const Result<std::string> plain = encode_overlay_b64(frame);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(overlay_frame_number(*plain), std::nullopt);

  // Zero must be told apart from having no number, and 4294967295 is the largest 32-bit value,
  // which a signed conversion would turn negative.
  for (std::uint32_t number : {0u, 7u, 4294967295u}) {
    SCOPED_TRACE(number);
    const Result<std::string> numbered = encode_overlay_b64(frame, number);
    ASSERT_TRUE(numbered.ok()) << numbered.error();
    EXPECT_EQ(overlay_frame_number(*numbered), number);
    const std::vector<std::uint8_t> file = base64_decode(*numbered);
    expect_baseline_jfif(file, 80);  // the JFIF segment stays first
    const std::vector<Segment> segments = jpeg_segments(file);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[1].marker, 0xFE);
    EXPECT_EQ(std::string(segments[1].body.begin(), segments[1].body.end()), "frame " + std::to_string(number));
    // The same pixels as the file without a number.
    const Decoded a = decode_b64_jpeg(numbered);
    const Decoded b = decode_b64_jpeg(plain);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Exact equality holds despite lossy coding, since both files come from the same pixels at the
    // same quality.
    EXPECT_EQ(a.rgb, b.rgb);
  }
  // Two captures of the same screen differ in their number, not only in their last bytes.
  EXPECT_NE(*encode_overlay_b64(frame, 1), *encode_overlay_b64(frame, 2));
  EXPECT_EQ(overlay_frame_number("not base64 at all"), std::nullopt);
  EXPECT_EQ(overlay_frame_number(""), std::nullopt);
}

TEST(EncodedImages, KeepColoursForBothByteOrdersAndDropAlpha) {
  for (PixelFormat format : {PixelFormat::RGBA, PixelFormat::BGRA}) {
    SCOPED_TRACE(format == PixelFormat::RGBA ? "RGBA" : "BGRA");
    // Left half red, right half blue; alpha varies, and must not darken anything.
    CapturedFrame frame = make_frame(1600, 40, format, [](std::uint32_t x, std::uint32_t) {
      return x < 800 ? std::array<int, 3>{230, 10, 10} : std::array<int, 3>{10, 10, 230};
    });
    // Starting at 3 and stepping by 4 touches only alpha bytes, and i / 4 is the pixel index.
    // Alpha ends up between 0 and 6, so blending with it would turn 230 into 5 at most, far
    // outside the tolerance.
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = static_cast<std::uint8_t>(i / 4 % 7);

    const Decoded overlay = decode_b64_jpeg(encode_overlay_b64(frame));
    ASSERT_EQ(overlay.width, 1600);
    ASSERT_EQ(overlay.height, 40);
    expect_near_colour(overlay.at(100, 20), {230, 10, 10}, 8);
    expect_near_colour(overlay.at(1500, 20), {10, 10, 230}, 8);

    // The colour edge at x = 800 falls at 100 within this region. The samples at 20 and 180 are
    // frame columns 720 and 880, well away from the blur that compression leaves around the edge.
    const Decoded region = decode_b64_jpeg(crop_region_b64(frame, 700, 0, 200, 40));
    ASSERT_EQ(region.width, 200);
    expect_near_colour(region.at(20, 20), {230, 10, 10}, 8);
    expect_near_colour(region.at(180, 20), {10, 10, 230}, 8);

    const Decoded shrunk = decode_b64_jpeg(crop_region_b64(frame, 0, 0, 1600, 40));
    ASSERT_EQ(shrunk.width, 1568);
    ASSERT_EQ(shrunk.height, 39);
    expect_near_colour(shrunk.at(100, 20), {230, 10, 10}, 8);
    expect_near_colour(shrunk.at(1500, 20), {10, 10, 230}, 8);
  }
}

// The frame is 2048 wide, beyond the limit that applies to regions, so the size checks show that
// overlays are not shrunk.
TEST(EncodedImages, OverlayDecodesCloseToTheFrameAtFullSize) {
  const CapturedFrame frame = make_frame(2048, 96, PixelFormat::BGRA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x / 8), static_cast<int>(y * 2), static_cast<int>(255 - x / 8)};
  });
  const Decoded d = decode_b64_jpeg(encode_overlay_b64(frame));
  ASSERT_EQ(d.width, 2048);
  ASSERT_EQ(d.height, 96);
  double total_error = 0;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const std::array<int, 3> got = d.at(x, y);
      total_error += std::abs(got[0] - x / 8) + std::abs(got[1] - y * 2) + std::abs(got[2] - (255 - x / 8));
    }
  }
  // Mean absolute error per channel value. An average tolerates single pixels that compression
  // moves further, but not a shift of the whole picture.
  EXPECT_LT(total_error / (2048.0 * 96 * 3), 1.5);
}

TEST(EncodedImages, ConcurrentCallsGiveTheSameFilesAsOneThread) {
  const CapturedFrame frame = make_frame(640, 360, PixelFormat::BGRA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x % 256), static_cast<int>((x ^ y) % 256), static_cast<int>(y % 256)};
  });
  // Both references are made before any thread starts, so they come from undisturbed calls.
  const std::string overlay = *encode_overlay_b64(frame);
  const std::string region = *crop_region_b64(frame, 3, 5, 600, 300);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const Result<std::string> a = encode_overlay_b64(frame);
        const Result<std::string> b = crop_region_b64(frame, 3, 5, 600, 300);
        // Workers only count, and the main thread asserts after joining them. The ok() test comes
        // first so that a failed result is not dereferenced. In all, 4 threads * 8 rounds * 2
        // files are compared.
        if (!a.ok() || *a != overlay) ++mismatches;
        if (!b.ok() || *b != region) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

// Every capture encodes on a thread of its own that ends right after; an encoder left
// behind by an ended thread must not break the next image or the thread's exit.
TEST(EncodedImages, ThreadsThatEncodeOnceAndEndLeaveTheEncoderWorking) {
  const CapturedFrame frame = make_frame(320, 200, PixelFormat::RGBA, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x % 256), static_cast<int>(y % 256), static_cast<int>((x + y) % 256)};
  });
  const std::string expected = *encode_overlay_b64(frame);
  int mismatches = 0;
  for (int i = 0; i < 24; ++i) {
    // Starts as an error so that a thread that never stored its result counts as a mismatch.
    Result<std::string> got = Error{"not run"};
    // Joined at once, so the 24 threads never overlap. The join also makes the thread's write to
    // got visible here, which is why no lock or atomic is needed.
    std::thread([&] { got = encode_overlay_b64(frame); }).join();
    if (!got.ok() || *got != expected) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(EncodedImages, EncodingFailuresHaveTheirOwnMessages) {
  CapturedFrame empty;
  Result<std::string> r = encode_overlay_b64(empty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to JPEG-encode overlay frame");

  // Wider than a JPEG file can describe.
  const CapturedFrame too_wide = solid(70000, 1, PixelFormat::RGBA, {0, 0, 0});
  r = encode_overlay_b64(too_wide);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to JPEG-encode overlay frame");
  // Scaling the height gives 1 * 1568 / 70000, about 0.02, so it has to be held at one pixel for
  // this to succeed.
  r = crop_region_b64(too_wide, 0, 0, 70000, 1);  // shrunk to 1568 x 1: encodes
  EXPECT_TRUE(r.ok()) << r.error();
  const CapturedFrame too_tall = solid(1, 70000, PixelFormat::RGBA, {0, 0, 0});
  // The frame itself is too tall for a JPEG, but only the size of the cut region matters.
  r = crop_region_b64(too_tall, 0, 0, 1, 1568);  // not shrunk, fine
  EXPECT_TRUE(r.ok()) << r.error();

  // A frame whose buffer is shorter than its size is refused instead of read past its end.
  CapturedFrame short_buffer = solid(64, 64, PixelFormat::RGBA, {0, 0, 0});
  // Exactly one row is missing. The 8 x 8 region requested below lies entirely within the rows
  // that are present and must still be refused, so the buffer is checked against the whole frame.
  short_buffer.pixels.resize(64 * 63 * 4);
  r = encode_overlay_b64(short_buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to JPEG-encode overlay frame");
  r = crop_region_b64(short_buffer, 0, 0, 8, 8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to JPEG-encode region");
}

// ---------------------------------------------------------------------------------------------
// base64

TEST(Base64, MatchesTheStandardVectorsForEveryPaddingCase) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(base64_encode(bytes), c.out) << c.in;
  }
}

TEST(Base64, RoundTripsArbitraryBytesOnOneLine) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (std::size_t length : {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{100003}}) {
    std::vector<std::uint8_t> bytes(length);
    // The first 256 positions count upwards, so lengths from 256 on contain every byte value at
    // least once.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i < 256 ? i : rng());
    const std::string text = base64_encode(bytes);
    // Every started group of three bytes becomes four characters: 256 bytes give (256 + 2) / 3 * 4
    // = 344.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64_decode(text), bytes) << length;
  }
}

}  // namespace
}  // namespace tolva::screen_capture
