/*
 * Converts device samples to floats and appends them as mono to the buffer shared with the
 * recording thread.
 */
#include "audio_capture/samples.h"

#include <algorithm>

namespace tolva::audio_capture {

std::vector<float> convert_i16(std::span<const std::int16_t> samples) {
  std::vector<float> out(samples.size());
  // -32768 comes out just below -1; to_pcm16 clamps it later.
  std::ranges::transform(samples, out.begin(), i16_to_f32);
  return out;
}

std::vector<float> convert_u16(std::span<const std::uint16_t> samples) {
  std::vector<float> out(samples.size());
  std::ranges::transform(samples, out.begin(), u16_to_f32);
  return out;
}

void push_samples(SampleBuffer& buffer, std::span<const float> samples, std::uint16_t channels) {
  // Held for the whole delivery, so a reader never sees half of one.
  std::lock_guard lock(buffer.mutex);
  if (channels <= 1) {
    buffer.samples.insert(buffer.samples.end(), samples.begin(), samples.end());
    return;
  }
  // Five samples over two channels make two frames.
  const std::size_t frames = samples.size() / channels;
  buffer.samples.reserve(buffer.samples.size() + frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    // A frame of 0.5 and -0.25 becomes 0.125.
    buffer.samples.push_back(sum / static_cast<float>(channels));
  }
}

}  // namespace tolva::audio_capture
