// Against a real PulseAudio daemon (with_pulseaudio.sh) whose pipe sources are fed
// with espeak-ng speech.
#include "platform/linux/pulse_audio_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio_capture/audio_capture.h"
#include "audio_capture/wav.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set: run under with_pulseaudio.sh";
  return value ? value : "";
}

void set_default_source(const std::string& name) {
  ASSERT_EQ(std::system(("pactl set-default-source " + name).c_str()), 0);
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` into the pipe source at about real time: the pipe source passes on a
// burst at once and makes no silence of its own. Each write is whole frames and atomic
// (at most PIPE_BUF): the pipe source aborts the daemon when it reads part of a frame.
// It still does so with 3-byte frames, so s24 is only checked for its format below.
void feed(const std::string& fifo, const std::vector<char>& bytes, std::size_t bytes_per_second,
          std::size_t frame_bytes) {
  const int fd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << "cannot open " << fifo;
  const std::size_t piece = PIPE_BUF / frame_bytes * frame_bytes;
  const std::size_t chunk = bytes_per_second / 20 / frame_bytes * frame_bytes;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    for (std::size_t p = at; p < std::min(at + chunk, bytes.size()); p += piece) {
      const std::size_t n = std::min({piece, at + chunk - p, bytes.size() - p});
      ASSERT_EQ(::write(fd, bytes.data() + p, n), static_cast<ssize_t>(n));
    }
    std::this_thread::sleep_for(50ms);
  }
  ::close(fd);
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

struct Wav {
  std::uint32_t rate = 0;
  int peak = 0;
  std::size_t samples = 0;
};

Wav parse(const std::vector<std::uint8_t>& b) {
  Wav wav;
  if (b.size() < audio_capture::kWavHeaderSize) {
    ADD_FAILURE() << "no WAV header";
    return wav;
  }
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(b[22], 1);  // mono
  wav.rate = b[24] | (b[25] << 8) | (b[26] << 16) | (static_cast<std::uint32_t>(b[27]) << 24);
  for (std::size_t at = audio_capture::kWavHeaderSize; at + 1 < b.size(); at += 2) {
    const auto s = static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
    wav.peak = std::max(wav.peak, std::abs(static_cast<int>(s)));
    ++wav.samples;
  }
  return wav;
}

struct SourceCase {
  const char* source;
  const char* fifo_env;
  const char* speech_env;
  std::size_t bytes_per_second;
  std::size_t frame_bytes;
  std::uint32_t rate;
};

// Whatever the source's own format, the server hands over float and the recording works.
TEST(PulseAudioInput, RecordsSpeechFromTheDefaultSource) {
  const std::vector<SourceCase> cases = {
      {"vmic", "TOLVA_TEST_MIC_FIFO", "TOLVA_TEST_SPEECH", 16000 * 2, 2, 16000},
      {"vmic_f32", "TOLVA_TEST_MIC_F32_FIFO", "TOLVA_TEST_SPEECH_F32", 48000 * 8, 8, 48000},
      {"vmic_s32", "TOLVA_TEST_MIC_S32_FIFO", "TOLVA_TEST_SPEECH_S32", 32000 * 8, 8, 32000},
  };
  audio_capture::Recorder recorder(std::make_shared<platform::PulseAudioInput>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    set_default_source(c.source);
    const auto speech = read_file(env(c.speech_env));
    ASSERT_GT(speech.size(), c.bytes_per_second / 2);

    auto started = audio_capture::start_audio_capture(&recorder);
    ASSERT_TRUE(started.ok()) << started.error();
    feed(env(c.fifo_env), speech, c.bytes_per_second, c.frame_bytes);
    std::this_thread::sleep_for(200ms);  // let the last fragment through
    auto b64 = audio_capture::stop_audio_capture(&recorder);
    ASSERT_TRUE(b64.ok()) << b64.error();

    const Wav wav = parse(base64_decode(*b64));
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_GT(wav.samples, 0u);
    EXPECT_GT(wav.peak, 1000) << "the recording is silent";
  }
}

TEST(PulseAudioInput, EverySourceIsReadAsFloatInItsOwnLayout) {
  struct Case {
    const char* source;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const std::vector<Case> cases = {
      {"vmic", 16000, 1}, {"vmic_f32", 48000, 2}, {"vmic_s24", 44100, 1}, {"vmic_s32", 32000, 2}, {"vmic_u8", 8000, 1},
  };
  platform::PulseAudioInput input;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    set_default_source(c.source);
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->format, platform::SampleFormat::F32);
    EXPECT_EQ(config->sample_rate, c.rate);
    EXPECT_EQ(config->channels, c.channels);
  }
}

TEST(PulseAudioInput, DeviceFailures) {
  audio_capture::Recorder recorder(std::make_shared<platform::PulseAudioInput>());
  platform::PulseAudioInput input;

  // An output's monitor records the desktop's sound: it is no microphone.
  set_default_source("vsink.monitor");
  EXPECT_FALSE(input.default_input_device());
  auto monitor = recorder.start_recording();
  ASSERT_FALSE(monitor.ok());
  EXPECT_EQ(monitor.error(), "No default input device");

  set_default_source("vmic");
  {
    auto device = input.default_input_device();
    ASSERT_TRUE(device);
    auto u16 = device->build_input_stream(1, 16000, platform::SampleFormat::U16, {});
    EXPECT_FALSE(u16.ok());
  }

  const std::string server = env("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tolva-no-server", 1);
  auto none = recorder.start_recording();
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No default input device");
}

}  // namespace
}  // namespace tolva
