// The microphone as the recorder needs it: the default input device, its default
// format, and a capture stream that hands interleaved samples to a callback.
// Errors carry only the audio system's reason; callers turn them into sentences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "lib/result.h"

namespace tolva::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The format's short name, e.g. "I16" or "F32".
inline const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One delivery of interleaved samples, of the type the stream was built for.
using SampleBlock = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

struct StreamCallbacks {
  std::function<void(const SampleBlock&)> on_data;         // on the audio system's thread
  std::function<void(const std::string& error)> on_error;  // ditto; the stream may go on
};

// A built stream; destroying it stops capture and releases the device.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  // `format` is I16, U16 or F32; samples arrive at `channels` × `sample_rate`.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(std::uint16_t channels, std::uint32_t sample_rate,
                                                                  SampleFormat format, StreamCallbacks callbacks) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // nullptr when there is no default input device (or no audio system to ask).
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
};

}  // namespace tolva::platform
