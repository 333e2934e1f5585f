/*
 * Records from the default input device on one thread per recording and turns the samples into
 * base64 WAV text. The starting call waits on a promise until that thread reports the sample rate
 * or an error. While the recording thread sleeps on a StopChannel, the stream's callback appends
 * mono samples to a shared buffer. A stop or the time limit wakes the thread, which closes the
 * stream and passes the samples back through a future. A recording that ended at the limit stays
 * with the Recorder until it is collected by a stop.
 */
#include "audio_capture/audio_capture.h"

#include <condition_variable>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio_capture/samples.h"
#include "audio_capture/wav.h"
#include "lib/logging.h"
#include "screen_capture/base64.h"

namespace tolva::audio_capture {

// A channel of empty messages: the recording thread sleeps on it until a stop is sent,
// the sender goes away, or the time runs out.
class StopChannel {
 public:
  // false when the receiver has already gone.
  bool send() {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    // The flag stays set, so a stop sent before the thread begins to wait is not lost.
    signalled_ = true;
    wake_.notify_all();
    return true;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    wake_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }
  // true on a stop (or the sender closing), false when `timeout` ran out.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an earlier stop returns
    // at once and a spurious wake-up does not end the recording.
    return wake_.wait_for(lock, timeout, [&] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
  bool receiver_gone_ = false;
};

namespace {

auto logger() {
  return log_target("tolva_lib::audio_capture");
}

// Whole seconds are printed without a fraction: 120000 ms gives "120" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

struct SenderGuard {  // closing the sender wakes the thread like a stop
  std::shared_ptr<StopChannel> channel;
  ~SenderGuard() {
    // The channel is null in a freshly made Active until start_recording assigns it.
    if (channel) channel->close_sender();
  }
};

// Marks the receiver as gone however record() ends, by return or by exception, so a later send()
// gives false. It must not be copied while recording, since the copy's destructor would close the
// receiver early.
struct ReceiverGuard {
  std::shared_ptr<StopChannel> channel;
  ~ReceiverGuard() { channel->close_receiver(); }
};

using ReadyPromise = std::promise<Result<std::uint32_t>>;

// Sends `error` as the ready message and returns it as the thread's result.
Result<RecordingResult> give_up(ReadyPromise& ready, std::string error) {
  // The error is copied here because the next line moves it into the thread's own result.
  ready.set_value(Error{error});
  return Error{std::move(error)};
}

// Runs on the recording thread and answers `ready` once: through give_up on a failure, or with the
// rate when the stream plays. If something throws before that, the promise is destroyed unanswered
// and the waiting starter gets a future_error.
Result<RecordingResult> record(platform::AudioInput& input, ReceiverGuard stop, ReadyPromise ready,
                               std::chrono::milliseconds max_length) {
  auto device = input.default_input_device();
  if (!device) return give_up(ready, "No default input device");
  auto config = device->default_input_config();
  if (!config) return give_up(ready, "default_input_config: " + config.error());
  const std::uint16_t channels = config->channels;
  const std::uint32_t rate = config->sample_rate;

  // Choosing the error prefix also filters the formats: one without a case is refused before a
  // stream is built.
  const char* prefix = nullptr;
  switch (config->format) {
    case platform::SampleFormat::I16:
      prefix = "build_input_stream i16: ";
      break;
    case platform::SampleFormat::U16:
      prefix = "build_input_stream u16: ";
      break;
    case platform::SampleFormat::F32:
      prefix = "build_input_stream f32: ";
      break;
    default:
      return give_up(ready, std::string("Unsupported sample format: ") + platform::sample_format_name(config->format));
  }

  // The callback holds its own reference, so the buffer outlives whichever of the two users lets
  // go first.
  auto buffer = std::make_shared<SampleBuffer>();
  platform::StreamCallbacks callbacks;
  callbacks.on_data = [buffer, channels](const platform::SampleBlock& block) {
    std::visit(
        [&](const auto& samples) {
          using T = typename std::decay_t<decltype(samples)>::value_type;
          if constexpr (std::is_same_v<T, std::int16_t>) {
            push_samples(*buffer, convert_i16(samples), channels);
          } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            push_samples(*buffer, convert_u16(samples), channels);
          } else {
            push_samples(*buffer, samples, channels);
          }
        },
        block);
  };
  callbacks.on_error = [](const std::string& error) { logger()->error("Audio stream error: {}", error); };

  auto stream = device->build_input_stream(channels, rate, config->format, std::move(callbacks));
  if (!stream) return give_up(ready, prefix + stream.error());
  if (auto played = (*stream)->play(); !played) return give_up(ready, "stream.play: " + played.error());

  // Answered only after play() succeeded, so a successful start means that the stream is running.
  ready.set_value(rate);
  if (!stop.channel->wait_for(max_length))
    logger()->warn("Audio recording hit {}s cap; auto-stopping", seconds_text(max_length));
  stream->reset();  // stops the device before the samples are taken

  RecordingResult result;
  result.sample_rate = rate;
  {
    std::lock_guard lock(buffer->mutex);
    // Moves the samples out without copying them, under the same mutex that push_samples takes.
    result.samples = std::exchange(buffer->samples, {});
  }
  return result;
}

}  // namespace

// State of one recording. Its thread must be joined or detached before this is destroyed, because
// destroying a joinable std::thread terminates the program.
struct Recorder::Active {
  SenderGuard stop;
  std::thread thread;
  std::future<Result<RecordingResult>> result;
};

Recorder::Recorder(std::shared_ptr<platform::AudioInput> input, std::chrono::milliseconds max_length)
    : input_(std::move(input)), max_length_(max_length) {}

// Takes the recording out under the lock and joins after releasing it. Its samples are dropped,
// since nobody is left to collect them.
Recorder::~Recorder() {
  std::unique_ptr<Active> active;
  {
    std::lock_guard lock(mutex_);
    active = std::move(active_);
  }
  if (active) {
    active->stop.channel->send();
    active->thread.join();
  }
}

Result<void> Recorder::start_recording() {
  // Held until the thread has answered, so a stop_recording called meanwhile waits and then finds
  // the new recording.
  std::lock_guard lock(mutex_);
  // This also refuses a start after the time limit ended a recording, until stop_recording has
  // collected it.
  if (active_) return fail("Recording already in progress");

  auto channel = std::make_shared<StopChannel>();
  ReadyPromise ready;
  auto ready_future = ready.get_future();
  std::promise<Result<RecordingResult>> done;
  auto active = std::make_unique<Active>();
  active->stop.channel = channel;
  active->result = done.get_future();
  // The thread owns copies of the input and channel pointers, so it does not depend on the
  // Recorder's lifetime. The lambda is mutable because it moves the captured promises out.
  active->thread = std::thread(
      [input = input_, max_length = max_length_, channel, ready = std::move(ready), done = std::move(done)]() mutable {
        try {
          done.set_value(record(*input, ReceiverGuard{channel}, std::move(ready), max_length));
        } catch (...) {
          // An exception must not leave the thread function, which would terminate the program; it
          // travels to the caller of result.get() instead.
          done.set_exception(std::current_exception());
        }
      });

  Result<std::uint32_t> answer = Error{};
  try {
    answer = ready_future.get();
  } catch (const std::future_error& e) {
    // The thread ended without a ready message; it finishes by itself.
    active->thread.detach();
    return fail(std::string("Recording thread setup failed: ") + e.what());
  }
  if (!answer) {
    // The thread has already given up and is returning, so this wait is short; active_ stays empty
    // and another start may follow.
    active->thread.join();
    return Error{answer.error()};
  }
  active_ = std::move(active);
  logger()->info("Audio recording started");
  return {};
}

Result<std::string> Recorder::stop_recording() {
  std::unique_ptr<Active> active;
  {
    std::lock_guard lock(mutex_);
    // Emptying active_ first makes a second stop fail cleanly and lets a new recording start while
    // this one is still being encoded.
    active = std::move(active_);
  }
  if (!active) return fail("No recording in progress");

  (void)active->stop.channel->send();  // ignored when the thread already ended at the cap
  // After the join the future has been filled, so get() below does not block; it rethrows whatever
  // the thread threw.
  active->thread.join();
  Result<RecordingResult> outcome = Error{};
  try {
    outcome = active->result.get();
  } catch (...) {
    return fail("Recording thread panicked");
  }
  if (!outcome) return Error{outcome.error()};

  auto wav = write_wav(outcome->samples, outcome->sample_rate);
  if (!wav) return Error{wav.error()};
  logger()->info("Audio recording stopped: {} samples at {} Hz", outcome->samples.size(), outcome->sample_rate);
  return screen_capture::base64_encode(*wav);
}

Result<void> start_audio_capture(Recorder* recorder) {
  if (!recorder) return fail("No default input device");
  return recorder->start_recording();
}

Result<std::string> stop_audio_capture(Recorder* recorder) {
  if (!recorder) return fail("No recording in progress");
  return recorder->stop_recording();
}

}  // namespace tolva::audio_capture
