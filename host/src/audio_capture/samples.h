// Conversion of device samples to f32 and mixing of interleaved frames to mono.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tolva::audio_capture {

// Mono samples shared between the recording thread and the audio system's thread.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

inline constexpr float kSampleScale = 32767.0f;
inline constexpr float kUnsignedMidpoint = 32767.5f;

inline float i16_to_f32(std::int16_t x) {
  return static_cast<float>(x) / kSampleScale;
}
inline float u16_to_f32(std::uint16_t x) {
  return (static_cast<float>(x) - kUnsignedMidpoint) / kUnsignedMidpoint;
}

std::vector<float> convert_i16(std::span<const std::int16_t> samples);
std::vector<float> convert_u16(std::span<const std::uint16_t> samples);

// Appends one delivery: channels 0 or 1 as they are, otherwise the average of each
// complete frame; a trailing partial frame is dropped.
void push_samples(SampleBuffer& buffer, std::span<const float> samples, std::uint16_t channels);

}  // namespace tolva::audio_capture
