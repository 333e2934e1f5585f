/*
 * Builds a mono 16-bit WAV file in one byte vector. The writer starts with a 44-byte header whose
 * two size fields are zero, appends two bytes per sample, and fills in the sizes at the end, when
 * the length is known. Finishing gives the bytes away, so it must be the last call on a writer.
 */
#include "audio_capture/wav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tolva::audio_capture {
namespace {

// Writes the low byte first whatever the machine's byte order: 44100 (0xAC44) becomes 44 AC 00 00.
// It overwrites existing bytes, so the vector must already reach at + 4.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The array type admits only four-letter literals; their terminating zero is not copied.
void put_tag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  std::copy(tag, tag + 4, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The RIFF size field must hold 36 + data bytes.
constexpr std::size_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

}  // namespace

std::int16_t to_pcm16(float x) {
  // Converting NaN to an integer is undefined behaviour; a broken sample is silence.
  if (std::isnan(x)) return 0;
  // Truncation takes 0.5 to 16383.5 and then 16383. Full scale is symmetric: -1 gives -32767.
  const float scaled = std::clamp(std::clamp(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

Result<WavWriter> WavWriter::create(std::uint32_t sample_rate) {
  // The limit is half the 32-bit range because the byte rate, twice the sample rate, must fit its
  // field.
  if (sample_rate == 0 || sample_rate > std::numeric_limits<std::uint32_t>::max() / 2)
    return fail("Could not create the WAV writer: the sample rate " + std::to_string(sample_rate) +
                " Hz is not usable.");
  WavWriter writer;
  auto& b = writer.bytes_;
  b.assign(kWavHeaderSize, 0);
  put_tag(b, 0, "RIFF");
  put_tag(b, 8, "WAVE");
  put_tag(b, 12, "fmt ");
  // Length of the format fields that follow, bytes 20 to 35.
  put_u32(b, 16, 16);
  put_u16(b, 20, 1);  // integer PCM
  put_u16(b, 22, 1);  // mono
  put_u32(b, 24, sample_rate);
  // Bytes per second: 44100 Hz at two bytes per sample gives 88200.
  put_u32(b, 28, sample_rate * 2);
  put_u16(b, 32, 2);
  put_u16(b, 34, 16);
  put_tag(b, 36, "data");
  return writer;
}

Result<void> WavWriter::write_sample(std::int16_t sample) {
  // Counts the two bytes about to be added, so the size arithmetic in finish() cannot overflow 32
  // bits.
  if (bytes_.size() - kWavHeaderSize + 2 > kMaxDataBytes)
    return fail("Could not write a WAV sample: the recording is too long for a WAV file.");
  bytes_.push_back(static_cast<std::uint8_t>(sample));
  // The shift works on the unsigned value: -2 is 0xFFFE and is stored as FE FF.
  bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
  return {};
}

Result<std::vector<std::uint8_t>> WavWriter::finish() && {
  if (bytes_.size() < kWavHeaderSize) return fail("Could not finish the WAV file: its header is missing.");
  const auto data = static_cast<std::uint32_t>(bytes_.size() - kWavHeaderSize);
  // The RIFF size leaves out the first eight bytes: 100 samples give 200 data bytes and a size of
  // 236.
  put_u32(bytes_, 4, 36 + data);
  put_u32(bytes_, 40, data);
  return std::move(bytes_);
}

Result<std::vector<std::uint8_t>> write_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  auto writer = WavWriter::create(sample_rate);
  if (!writer) return Error{writer.error()};
  for (float x : samples)
    if (auto r = writer->write_sample(to_pcm16(x)); !r) return Error{r.error()};
  return std::move(*writer).finish();
}

}  // namespace tolva::audio_capture
