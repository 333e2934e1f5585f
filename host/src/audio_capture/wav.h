// 16-bit mono PCM WAV files built in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace tolva::audio_capture {

inline constexpr std::size_t kWavHeaderSize = 44;

// Clamps to −1…1, scales by 32767 and truncates towards zero; NaN becomes 0.
std::int16_t to_pcm16(float x);

// Writes the header, then the samples, then the sizes. Each failing step gives an
// error naming it.
class WavWriter {
 public:
  static Result<WavWriter> create(std::uint32_t sample_rate);
  Result<void> write_sample(std::int16_t sample);
  Result<std::vector<std::uint8_t>> finish() &&;

 private:
  WavWriter() = default;
  std::vector<std::uint8_t> bytes_;
};

Result<std::vector<std::uint8_t>> write_wav(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace tolva::audio_capture
