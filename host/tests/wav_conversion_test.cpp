// The float-to-PCM conversion on every kind of float, built with the float-cast
// sanitizer so that an undefined conversion stops the test instead of passing by luck.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "audio_capture/wav.h"

namespace tolva::audio_capture {
namespace {

// Converting a NaN or an out-of-range float to an integer is undefined in C++, so to_pcm16 has to
// deal with both before its cast. The limits are symmetric: minus infinity gives -32767, not
// -32768.
TEST(WavConversion, EveryFloatBecomesADefinedSample) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float in;
    std::int16_t out;
  };
  for (const Case& c : {
           Case{"quiet NaN", kNaN, 0},
           Case{"negative NaN", -kNaN, 0},
           Case{"signalling NaN", std::numeric_limits<float>::signaling_NaN(), 0},
           Case{"plus infinity", kInf, 32767},
           Case{"minus infinity", -kInf, -32767},
           Case{"largest float", std::numeric_limits<float>::max(), 32767},
           Case{"smallest subnormal", std::numeric_limits<float>::denorm_min(), 0},
       }) {
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.name;
  }
}

TEST(WavConversion, NaNSamplesAreWrittenAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto bytes = write_wav(std::vector<float>{0.5f, nan, -0.5f}, 16000);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_EQ(bytes->size(), kWavHeaderSize + 6);
  // Puts a sample together from its low byte and then its high byte. The cast restores the sign:
  // bytes 01 C0 make 49153, which is -16383 in sixteen bits.
  const auto sample = [&](std::size_t i) {
    const auto at = kWavHeaderSize + 2 * i;
    return static_cast<std::int16_t>((*bytes)[at] | ((*bytes)[at + 1] << 8));
  };
  // 0.5 of 32767 is 16383.5, and the fraction is dropped towards zero on both sides.
  EXPECT_EQ(sample(0), 16383);
  EXPECT_EQ(sample(1), 0);
  EXPECT_EQ(sample(2), -16383);
}

}  // namespace
}  // namespace tolva::audio_capture
