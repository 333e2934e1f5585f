// WASAPI capture under Wine. With io_audio_run.sh the default capture endpoint is a
// private PulseAudio daemon's pipe source (s16le, 1 channel, 16 kHz) fed with speech;
// the test NoDevice runs without one, where Wine has no capture endpoint at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_capture/audio_capture.h"
#include "audio_capture/wav.h"
#include "platform/windows/wasapi_audio_input.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

// Collects what a stream delivers, normalised to [-1, 1].
struct Collected {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<float> samples;
  std::vector<std::string> errors;

  StreamCallbacks callbacks() {
    StreamCallbacks c;
    c.on_data = [this](const SampleBlock& block) {
      std::lock_guard lock(mutex);
      std::visit(
          [&](const auto& span) {
            using T = typename std::decay_t<decltype(span)>::value_type;
            for (T s : span) {
              if constexpr (std::is_same_v<T, float>)
                samples.push_back(s);
              else if constexpr (std::is_same_v<T, std::int16_t>)
                samples.push_back(static_cast<float>(s) / 32768.0f);
              else
                samples.push_back((static_cast<float>(s) - 32768.0f) / 32768.0f);
            }
          },
          block);
      arrived.notify_all();
    };
    c.on_error = [this](const std::string& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e);
    };
    return c;
  }
  // Waits (bounded) until at least `count` samples are in.
  bool wait_for(std::size_t count, std::chrono::seconds limit = 15s) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return samples.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  float peak() {
    std::lock_guard lock(mutex);
    float p = 0;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
  }
};

std::unique_ptr<AudioDevice> device() {
  WasapiAudioInput input;
  auto d = input.default_input_device();
  EXPECT_NE(d, nullptr) << "no default capture endpoint: run under io_audio_run.sh";
  return d;
}

TEST(WasapiAudioInput, ReportsTheDefaultInputsFormat) {
  auto d = device();
  ASSERT_NE(d, nullptr);
  const auto config = d->default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->channels, 1);
  EXPECT_EQ(config->sample_rate, 16000u);
  // The engine's mix format is float; the recorder takes it as it is.
  EXPECT_EQ(config->format, SampleFormat::F32);
}

TEST(WasapiAudioInput, CapturesSpeechInTheFormatAskedFor) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    SampleFormat format;
  };
  // The mix format itself, then layouts the engine converts to.
  const Case cases[] = {{1, 16000, SampleFormat::F32}, {1, 16000, SampleFormat::I16}, {2, 48000, SampleFormat::F32}};
  auto d = device();
  ASSERT_NE(d, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.rate) + " Hz, " +
                 sample_format_name(c.format));
    Collected got;
    auto stream = d->build_input_stream(c.channels, c.rate, c.format, got.callbacks());
    ASSERT_TRUE(stream.ok()) << stream.error();
    const auto played = (*stream)->play();
    ASSERT_TRUE(played.ok()) << played.error();
    // Two seconds of sound: the speech is fed at real time, so this takes as long.
    const std::size_t wanted = std::size_t{c.channels} * c.rate * 2;
    ASSERT_TRUE(got.wait_for(wanted)) << "only " << got.size() << " samples arrived";
    stream->reset();
    EXPECT_EQ(got.size() % c.channels, 0u);
    EXPECT_GT(got.peak(), 0.05f) << "the speech did not come through";
    EXPECT_LE(got.peak(), 1.0f);
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  }
}

TEST(WasapiAudioInput, DestroyingTheStreamStopsDelivery) {
  auto d = device();
  ASSERT_NE(d, nullptr);
  Collected got;
  auto stream = d->build_input_stream(1, 16000, SampleFormat::F32, got.callbacks());
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE((*stream)->play().ok());
  ASSERT_TRUE((*stream)->play().ok());  // a second start changes nothing
  ASSERT_TRUE(got.wait_for(1600));
  stream->reset();  // joins the capture thread: no callback after this
  const std::size_t after = got.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(got.size(), after);

  // A stream that never played goes away as cleanly.
  Collected unused;
  auto idle = d->build_input_stream(1, 16000, SampleFormat::I16, unused.callbacks());
  ASSERT_TRUE(idle.ok()) << idle.error();
  idle->reset();
  EXPECT_EQ(unused.size(), 0u);
}

TEST(WasapiAudioInput, FormatsItCannotDeliverAreRefusedWithTheReason) {
  auto d = device();
  ASSERT_NE(d, nullptr);
  Collected got;
  auto u16 = d->build_input_stream(1, 16000, SampleFormat::U16, got.callbacks());
  ASSERT_FALSE(u16.ok());
  EXPECT_EQ(u16.error(), "WASAPI capture has no U16 sample format here");
  auto none = d->build_input_stream(0, 16000, SampleFormat::F32, got.callbacks());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "the stream format 0 channels at 16000 Hz is not valid");
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    if (ch == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(ch));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// The application's recorder over this input: a WAV file of the speech at the device's rate.
TEST(WasapiAudioInput, TheRecorderRecordsSpeech) {
  audio_capture::Recorder recorder(std::make_shared<WasapiAudioInput>());
  auto started = audio_capture::start_audio_capture(&recorder);
  ASSERT_TRUE(started.ok()) << started.error();
  std::this_thread::sleep_for(2s);
  auto b64 = audio_capture::stop_audio_capture(&recorder);
  ASSERT_TRUE(b64.ok()) << b64.error();
  const auto wav = base64_decode(*b64);
  ASSERT_GT(wav.size(), audio_capture::kWavHeaderSize);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  const std::uint32_t rate = wav[24] | (wav[25] << 8) | (wav[26] << 16) | (static_cast<std::uint32_t>(wav[27]) << 24);
  EXPECT_EQ(rate, 16000u);
  int peak = 0;
  std::size_t samples = 0;
  for (std::size_t at = audio_capture::kWavHeaderSize; at + 1 < wav.size(); at += 2, ++samples)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)))));
  EXPECT_GT(samples, 16000u) << "less than a second of sound";
  EXPECT_GT(peak, 1000) << "the recording is silent";
}

TEST(WasapiAudioInputWithoutDevice, NoDevice) {
  WasapiAudioInput input;
  EXPECT_EQ(input.default_input_device(), nullptr);
  audio_capture::Recorder recorder(std::make_shared<WasapiAudioInput>());
  auto started = recorder.start_recording();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No default input device");
}

}  // namespace
}  // namespace tolva::platform
