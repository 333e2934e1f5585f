/*
 * Drives the recorder from device to finished WAV without real hardware. A test sets up
 * FakeAudioInput, starts a Recorder on it, pushes sample blocks in through deliver, then decodes
 * the Base64 text that stop_recording returns and checks it with parse_wav. The fake counts opened
 * devices and live streams, which shows whether the recorder let go of the device, and LogCapture
 * shows what it logged. The sample conversion and the WAV writer also have tests of their own.
 */
#include "audio_capture/audio_capture.h"

#include <gtest/gtest.h>

#include "test_base64.h"
#include <spdlog/sinks/ringbuffer_sink.h>

#include <condition_variable>
#include <cstring>
#include <stdexcept>

#include "audio_capture/samples.h"
#include "audio_capture/wav.h"
#include "lib/logging.h"

namespace tolva::audio_capture {
namespace {

using platform::SampleFormat;
using namespace std::chrono_literals;

// A microphone whose every step can be made to fail. The test thread plays the audio
// system's thread by calling deliver().
class FakeAudioInput : public platform::AudioInput {
 public:
  // These switches are read without the mutex, so a test sets them while no start is running.
  bool has_device = true;
  bool throw_on_device = false;
  std::optional<std::string> config_failure;
  std::optional<std::string> build_failure;
  std::optional<std::string> play_failure;
  platform::InputConfig config{2, 44100, SampleFormat::F32};

  // Guards the counters, callbacks and built format below, because the recorder can open and drop
  // streams on a thread other than the test's.
  std::mutex mutex;
  std::condition_variable changed;
  int devices_opened = 0;
  int live_streams = 0;
  std::optional<platform::StreamCallbacks> callbacks;  // of the playing stream
  std::optional<SampleFormat> built_format;

  std::unique_ptr<platform::AudioDevice> default_input_device() override {
    // Throws before anything is counted, standing for a driver that fails by exception instead of
    // returning null.
    if (throw_on_device) throw std::runtime_error("driver crashed");
    if (!has_device) return nullptr;
    std::lock_guard lock(mutex);
    ++devices_opened;
    return std::make_unique<Device>(*this);
  }

  // Returns false when no stream is playing (the samples go nowhere).
  bool deliver(const platform::SampleBlock& block) {
    // The lock is held during the callback, and the stream's destructor takes the same lock, so no
    // samples can reach a recording whose stream is already gone. For the same reason a callback
    // must not destroy the stream itself: that would deadlock.
    std::lock_guard lock(mutex);
    if (!callbacks) return false;
    callbacks->on_data(block);
    return true;
  }
  // Call this only while a stream is playing; unlike deliver, it takes the callbacks for granted.
  void report_stream_error(const std::string& text) {
    std::lock_guard lock(mutex);
    callbacks->on_error(text);
  }
  // The condition is checked before waiting, so a stream that is already gone returns true at
  // once; false means the timeout passed with a stream still alive. It is also true before a
  // stream was ever built.
  bool wait_until_released(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return live_streams == 0; });
  }

 private:
  class Stream : public platform::InputStream {
   public:
    Stream(FakeAudioInput& owner, platform::StreamCallbacks callbacks) : owner_(owner), callbacks_(callbacks) {}
    // Clearing the callbacks makes deliver return false from here on, and the notification wakes
    // wait_until_released.
    ~Stream() override {
      std::lock_guard lock(owner_.mutex);
      --owner_.live_streams;
      owner_.callbacks.reset();
      owner_.changed.notify_all();
    }
    // Callbacks become reachable only on a successful play. After a failed one the stream still
    // counts as live until the recorder destroys it.
    Result<void> play() override {
      if (owner_.play_failure) return fail(*owner_.play_failure);
      std::lock_guard lock(owner_.mutex);
      owner_.callbacks = callbacks_;
      return {};
    }

   private:
    FakeAudioInput& owner_;
    platform::StreamCallbacks callbacks_;
  };

  class Device : public platform::AudioDevice {
   public:
    explicit Device(FakeAudioInput& owner) : owner_(owner) {}
    Result<platform::InputConfig> default_input_config() override {
      if (owner_.config_failure) return fail(*owner_.config_failure);
      return owner_.config;
    }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(std::uint16_t channels, std::uint32_t rate,
                                                                      SampleFormat format,
                                                                      platform::StreamCallbacks callbacks) override {
      // The recorder must open the stream with exactly the channels and rate the device reported,
      // not with a preference of its own.
      EXPECT_EQ(channels, owner_.config.channels);
      EXPECT_EQ(rate, owner_.config.sample_rate);
      // Fails before the stream is counted, so live_streams stays at 0 for a build that never
      // succeeded.
      if (owner_.build_failure) return fail(*owner_.build_failure);
      std::lock_guard lock(owner_.mutex);
      owner_.built_format = format;
      ++owner_.live_streams;
      return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(owner_, std::move(callbacks)));
    }

   private:
    FakeAudioInput& owner_;
  };
};

using tolva::testing::base64_decode;

// WAV numbers are little-endian: the bytes 44 AC 00 00 give 0x0000AC44, or 44100. The top byte is
// widened to unsigned first, since shifting an int of 0x80 or more by 24 would run into its sign
// bit. The caller makes sure four bytes are there.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

struct Wav {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// Checks every header field of a 16-bit mono PCM file and returns its samples.
Wav parse_wav(const std::vector<std::uint8_t>& b) {
  Wav wav;
  // ASSERT macros need a function returning void, so this records the failure by hand and returns
  // before the reads below would pass the end.
  if (b.size() < kWavHeaderSize) {
    ADD_FAILURE() << "WAV shorter than its header: " << b.size();
    return wav;
  }
  EXPECT_EQ(tag_at(b, 0), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, hence 8 bytes less than the file.
  EXPECT_EQ(u32_at(b, 4), b.size() - 8);
  EXPECT_EQ(tag_at(b, 8), "WAVE");
  EXPECT_EQ(tag_at(b, 12), "fmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(u16_at(b, 20), 1);  // integer PCM
  EXPECT_EQ(u16_at(b, 22), 1);  // mono
  wav.rate = u32_at(b, 24);
  // Bytes per second: one 16-bit mono frame is 2 bytes, so 44100 Hz gives 88200.
  EXPECT_EQ(u32_at(b, 28), wav.rate * 2);
  EXPECT_EQ(u16_at(b, 32), 2);
  EXPECT_EQ(u16_at(b, 34), 16);
  EXPECT_EQ(tag_at(b, 36), "data");
  EXPECT_EQ(u32_at(b, 40), b.size() - kWavHeaderSize);
  // The at + 1 bound keeps an odd last byte from being read as half a sample.
  for (std::size_t at = kWavHeaderSize; at + 1 < b.size(); at += 2)
    wav.samples.push_back(static_cast<std::int16_t>(u16_at(b, at)));
  return wav;
}

// Collects the recorder's log lines.
class LogCapture {
 public:
  // Hooks an extra sink into the logger the recorder's target name leads to. It keeps the last 64
  // lines, and the pattern puts the level before the text, so expectations read like "info Audio
  // recording started".
  LogCapture() : logger_(log_target("tolva_lib::audio_capture")) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  // Takes the sink off again, or it would stay on the shared logger and go on collecting lines of
  // later tests.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  // Matches part of a line, so the line ending that the formatter adds doesn't matter.
  bool has(const std::string& line) const {
    for (const auto& l : sink_->last_formatted())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// What the device delivers and what ends up in the WAV file.
struct ConversionCase {
  const char* name;
  SampleFormat format;
  std::uint16_t channels;
  // Built from a span, which doesn't own its samples; the arrays it views must outlive the case,
  // which is why they are constants outside the test.
  platform::SampleBlock block;
  std::vector<std::int16_t> expected;
};

// The frames average to 0 and 0.5, and 0.5 * 32767 = 16383.5 is cut to 16383. The lone 0.25 has no
// partner and is dropped.
const std::vector<float> kStereo = {0.5f, -0.5f, 1.0f, 0.0f, 0.25f};  // two frames and a partial one
// 1.5 and -1.5 are clamped to the ends of the range, and 0.99999 * 32767 = 32766.67 is cut to
// 32766.
const std::vector<float> kMono = {1.5f, -1.0f, 0.99999f, -1.5f, 0.0f, 0.5f};
// 0.9 / 3 = 0.3 gives 9830, and -0.6 / 3 = -0.2 gives -6553.
const std::vector<float> kThree = {0.3f, 0.3f, 0.3f, -0.6f, 0.0f, 0.0f};
// A channel count of 0 must not lead to a division by zero; the samples pass as if they were mono.
const std::vector<float> kZeroChannels = {0.25f, -0.25f};
// -32768 turns into a value slightly below -1 and is clamped, so it comes out as -32767, the same
// as its neighbour.
const std::vector<std::int16_t> kI16 = {-32768, 32767, 0, -32767};
const std::vector<std::uint16_t> kU16 = {0, 65535, 32768};
// Opposite extremes cancel out to 0, while two equal ones keep full scale without overflowing.
const std::vector<std::int16_t> kI16Stereo = {32767, -32767, 32767, 32767};

TEST(AudioCaptureConversion, DeviceSamplesBecomeMono16BitPcm) {
  const std::vector<ConversionCase> cases = {
      {"stereo f32 averaged, partial frame dropped", SampleFormat::F32, 2, std::span<const float>(kStereo), {0, 16383}},
      {"mono f32 clamped and truncated",
       SampleFormat::F32,
       1,
       std::span<const float>(kMono),
       {32767, -32767, 32766, -32767, 0, 16383}},
      {"three channels", SampleFormat::F32, 3, std::span<const float>(kThree), {9830, -6553}},
      {"zero channels kept as they are", SampleFormat::F32, 0, std::span<const float>(kZeroChannels), {8191, -8191}},
      {"i16 extremes", SampleFormat::I16, 1, std::span<const std::int16_t>(kI16), {-32767, 32767, 0, -32767}},
      {"i16 stereo", SampleFormat::I16, 2, std::span<const std::int16_t>(kI16Stereo), {0, 32767}},
      {"u16 ends and middle", SampleFormat::U16, 1, std::span<const std::uint16_t>(kU16), {-32767, 32767, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = std::make_shared<FakeAudioInput>();
    // The rate is the same throughout and must reappear in the file, which shows that the recorder
    // doesn't resample.
    input->config = {c.channels, 22050, c.format};
    Recorder recorder(input);
    ASSERT_TRUE(recorder.start_recording().ok());
    EXPECT_EQ(input->built_format, c.format);
    ASSERT_TRUE(input->deliver(c.block));
    auto b64 = recorder.stop_recording();
    ASSERT_TRUE(b64.ok()) << b64.error();
    const Wav wav = parse_wav(base64_decode(*b64));
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.samples, c.expected);
  }
}

TEST(AudioCaptureConversion, SampleKernels) {
  // The value may leave the range here because to_pcm16 clamps later; the unsigned ends below hit
  // -1 and 1 exactly.
  EXPECT_LT(i16_to_f32(-32768), -1.0f);
  EXPECT_EQ(u16_to_f32(0), -1.0f);
  EXPECT_EQ(u16_to_f32(65535), 1.0f);
  EXPECT_EQ(to_pcm16(1.5f), 32767);
  EXPECT_EQ(to_pcm16(-1.0f), -32767);
  EXPECT_EQ(to_pcm16(0.99999f), 32766);
  EXPECT_EQ(to_pcm16(-0.99999f), -32766);  // towards zero, not down

  SampleBuffer buffer;
  push_samples(buffer, std::vector<float>{0.5f, -0.5f, 1.0f, 0.0f}, 2);
  // Appends to what the first call left. The leftover 0.9 is dropped at the end of this call, not
  // saved for the next one, so a device has to deliver whole frames.
  push_samples(buffer, std::vector<float>{0.2f, 0.4f, 0.9f}, 2);
  EXPECT_EQ(buffer.samples, (std::vector<float>{0.0f, 0.5f, (0.2f + 0.4f) / 2.0f}));
}

// Three seconds make 3 * 44100 = 132300 samples; at 2 bytes each plus the 44-byte header that is
// 264644 bytes. 0.25 * 32767 = 8191.75 is stored as 8191.
TEST(AudioCaptureWav, ThreeSecondsAt44100) {
  const std::vector<float> samples(3 * 44100, 0.25f);
  auto bytes = write_wav(samples, 44100);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes->size(), 44u + 2u * 132300u);
  const Wav wav = parse_wav(*bytes);
  EXPECT_EQ(wav.rate, 44100u);
  ASSERT_EQ(wav.samples.size(), 132300u);
  EXPECT_EQ(wav.samples.front(), 8191);
  EXPECT_EQ(wav.samples.back(), 8191);
}

TEST(AudioCaptureWav, EmptyRecordingAndUnusableRate) {
  // No samples is a valid recording: the result is a bare header that still carries the rate.
  auto empty = write_wav({}, 16000);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), kWavHeaderSize);
  EXPECT_EQ(parse_wav(*empty).rate, 16000u);

  // With a rate of 0 the sample could never be played, so the writer has to refuse it with an
  // error instead of producing a file.
  auto bad = write_wav(std::vector<float>{0.0f}, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("WAV writer"), std::string::npos) << bad.error();
}

// Walks one recorder through idle, recording and idle again, with a wrong call in each state. A
// refused call must leave the state and the samples gathered so far as they were.
TEST(AudioCaptureRecorder, StartTwiceStopTwiceStopWithoutStart) {
  auto input = std::make_shared<FakeAudioInput>();
  input->config = {1, 16000, SampleFormat::F32};
  Recorder recorder(input);
  LogCapture log;

  auto early = recorder.stop_recording();
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "No recording in progress");

  ASSERT_TRUE(recorder.start_recording().ok());
  EXPECT_TRUE(log.has("info Audio recording started"));
  const std::vector<float> first = {0.5f};
  const std::vector<float> second = {-0.5f};
  ASSERT_TRUE(input->deliver(std::span<const float>(first)));
  auto again = recorder.start_recording();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Recording already in progress");
  // The first recording still runs on its one device.
  ASSERT_TRUE(input->deliver(std::span<const float>(second)));
  EXPECT_EQ(input->devices_opened, 1);

  auto wav = recorder.stop_recording();
  ASSERT_TRUE(wav.ok()) << wav.error();
  // One sample came before the refused second start and one after it; both being here shows that
  // the refusal didn't reset the buffer.
  EXPECT_EQ(parse_wav(base64_decode(*wav)).samples, (std::vector<std::int16_t>{16383, -16383}));
  // Read without waiting, so the stream has to be gone by the time stop_recording returns.
  EXPECT_EQ(input->live_streams, 0);
  EXPECT_TRUE(log.has("info Audio recording stopped: 2 samples at 16000 Hz"));

  auto twice = recorder.stop_recording();
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "No recording in progress");

  // Idle again: a new recording starts from an empty buffer.
  ASSERT_TRUE(recorder.start_recording().ok());
  auto silent = recorder.stop_recording();
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(parse_wav(base64_decode(*silent)).samples.empty());
}

// The 100 samples last just 12.5 ms at 8000 Hz, yet the 200 ms cap still ends the recording: it
// measures elapsed time, not the amount of audio.
TEST(AudioCaptureRecorder, CapKeepsTheFirstPartUntilCollected) {
  auto input = std::make_shared<FakeAudioInput>();
  input->config = {1, 8000, SampleFormat::I16};
  Recorder recorder(input, 200ms);
  LogCapture log;
  ASSERT_TRUE(recorder.start_recording().ok());
  const std::vector<std::int16_t> before(100, 32767);
  const std::vector<std::int16_t> after(50, -32767);
  ASSERT_TRUE(input->deliver(std::span<const std::int16_t>(before)));

  // The ten seconds merely bound a failing run; normally the wait ends as soon as the cap drops
  // the stream.
  ASSERT_TRUE(input->wait_until_released(10s)) << "the cap did not release the device";
  // Checked right after the release, so the recorder must log the warning before it lets go of the
  // stream.
  EXPECT_TRUE(log.has("warning Audio recording hit 0.2s cap; auto-stopping"));
  EXPECT_FALSE(input->deliver(std::span<const std::int16_t>(after)));
  // Still collected by stop, not by a new start.
  auto busy = recorder.start_recording();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Recording already in progress");

  auto wav = recorder.stop_recording();
  ASSERT_TRUE(wav.ok()) << wav.error();
  const Wav parsed = parse_wav(base64_decode(*wav));
  EXPECT_EQ(parsed.rate, 8000u);
  EXPECT_EQ(parsed.samples, std::vector<std::int16_t>(100, 32767));
}

// An error from the stream is a log entry, not an end: the sample delivered after it must still
// reach the file.
TEST(AudioCaptureRecorder, StreamErrorsAreLoggedAndRecordingGoesOn) {
  auto input = std::make_shared<FakeAudioInput>();
  input->config = {1, 8000, SampleFormat::F32};
  Recorder recorder(input);
  LogCapture log;
  ASSERT_TRUE(recorder.start_recording().ok());
  input->report_stream_error("overrun");
  EXPECT_TRUE(log.has("error Audio stream error: overrun"));
  const std::vector<float> more = {0.5f};
  ASSERT_TRUE(input->deliver(std::span<const float>(more)));
  auto wav = recorder.stop_recording();
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(parse_wav(base64_decode(*wav)).samples, std::vector<std::int16_t>{16383});
}

struct StartFailure {
  const char* name;
  // Changes a working fake so that exactly one step of the start fails.
  std::function<void(FakeAudioInput&)> arrange;
  std::string expected;
};

// The cases follow the order of a start: find the device, read its configuration, choose a format,
// build the stream, play it. The error text names the step, so each case also shows how far the
// recorder got.
TEST(AudioCaptureRecorder, FailingDeviceAtEachStartStepLeavesNothingBehind) {
  const std::vector<StartFailure> cases = {
      {"no device", [](FakeAudioInput& f) { f.has_device = false; }, "No default input device"},
      {"configuration", [](FakeAudioInput& f) { f.config_failure = "device unplugged"; },
       "default_input_config: device unplugged"},
      {"u8", [](FakeAudioInput& f) { f.config.format = SampleFormat::U8; }, "Unsupported sample format: U8"},
      {"i24", [](FakeAudioInput& f) { f.config.format = SampleFormat::I24; }, "Unsupported sample format: I24"},
      {"f64", [](FakeAudioInput& f) { f.config.format = SampleFormat::F64; }, "Unsupported sample format: F64"},
      {"build i16",
       [](FakeAudioInput& f) {
         f.config.format = SampleFormat::I16;
         f.build_failure = "busy";
       },
       "build_input_stream i16: busy"},
      {"build u16",
       [](FakeAudioInput& f) {
         f.config.format = SampleFormat::U16;
         f.build_failure = "busy";
       },
       "build_input_stream u16: busy"},
      {"build f32", [](FakeAudioInput& f) { f.build_failure = "busy"; }, "build_input_stream f32: busy"},
      {"play", [](FakeAudioInput& f) { f.play_failure = "denied"; }, "stream.play: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = std::make_shared<FakeAudioInput>();
    c.arrange(*input);
    Recorder recorder(input);
    auto started = recorder.start_recording();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.expected);
    // Matters most for the play case, where the stream already exists: the recorder must destroy
    // it before start_recording returns, or the microphone would stay in use.
    EXPECT_EQ(input->live_streams, 0);
    // ACTIVE stayed empty.
    auto stopped = recorder.stop_recording();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "No recording in progress");
  }
}

// An exception during setup has to come back as an error from start_recording instead of leaving
// the caller waiting for a recording that will never be ready.
TEST(AudioCaptureRecorder, ThreadDyingBeforeReadyIsReported) {
  auto input = std::make_shared<FakeAudioInput>();
  input->throw_on_device = true;
  Recorder recorder(input);
  auto started = recorder.start_recording();
  ASSERT_FALSE(started.ok());
  const std::string prefix = "Recording thread setup failed: ";
  // rfind with position 0 is a starts-with test. The reason behind the prefix isn't fixed, only
  // that there is one.
  EXPECT_EQ(started.error().rfind(prefix, 0), 0u) << started.error();
  EXPECT_GT(started.error().size(), prefix.size());
  input->throw_on_device = false;
  // The failure left the recorder usable. It goes out of scope while still recording, so its
  // destructor also runs with an active recording.
  EXPECT_TRUE(recorder.start_recording().ok());
}

TEST(AudioCaptureCommands, TheApplicationsRecorderOrNone) {
  // Without a recorder the commands answer with the same texts as a missing device and an idle
  // recorder, so callers need no extra case.
  EXPECT_EQ(start_audio_capture(nullptr).error(), "No default input device");
  EXPECT_EQ(stop_audio_capture(nullptr).error(), "No recording in progress");

  auto input = std::make_shared<FakeAudioInput>();
  input->config = {2, 48000, SampleFormat::F32};
  Recorder recorder(input);
  ASSERT_TRUE(start_audio_capture(&recorder).ok());
  EXPECT_EQ(start_audio_capture(&recorder).error(), "Recording already in progress");
  const std::vector<float> frame = {1.0f, 0.0f};
  ASSERT_TRUE(input->deliver(std::span<const float>(frame)));
  auto wav = stop_audio_capture(&recorder);
  ASSERT_TRUE(wav.ok()) << wav.error();
  const Wav parsed = parse_wav(base64_decode(*wav));
  EXPECT_EQ(parsed.rate, 48000u);
  // One stereo frame of 1.0 and 0.0 averages to 0.5, which is stored as 16383.
  EXPECT_EQ(parsed.samples, std::vector<std::int16_t>{16383});
  EXPECT_EQ(stop_audio_capture(&recorder).error(), "No recording in progress");
}

}  // namespace
}  // namespace tolva::audio_capture
