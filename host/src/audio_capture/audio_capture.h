// The microphone recorder: one recording at a time, on a thread of its own, returned
// as a base64 16-bit mono WAV file at the device's rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/audio_input.h"

namespace tolva::audio_capture {

inline constexpr std::chrono::milliseconds kMaxRecordingLength = std::chrono::seconds(120);

struct RecordingResult {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

class Recorder {
 public:
  explicit Recorder(std::shared_ptr<platform::AudioInput> input,
                    std::chrono::milliseconds max_length = kMaxRecordingLength);
  ~Recorder();  // stops and joins a recording still running
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Returns once the device is open and the stream runs.
  Result<void> start_recording();
  // Returns the WAV file as base64 text once the recording thread has ended.
  Result<std::string> stop_recording();

 private:
  struct Active;
  std::shared_ptr<platform::AudioInput> input_;
  std::chrono::milliseconds max_length_;
  std::mutex mutex_;  // guards active_ (this is ACTIVE)
  std::unique_ptr<Active> active_;
};

// The two commands over the application's recorder; without one (no audio input)
// starting fails as if there were no device.
Result<void> start_audio_capture(Recorder* recorder);
Result<std::string> stop_audio_capture(Recorder* recorder);

}  // namespace tolva::audio_capture
