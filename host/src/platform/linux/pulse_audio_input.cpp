#include "platform/linux/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tolva::platform {
namespace {

// Holds the mainloop lock for a scope.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A threaded mainloop with a connected context; shared by the device and its streams
// so that it outlives them.
class Connection {
 public:
  static std::shared_ptr<Connection> open() {
    auto c = std::shared_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return nullptr;
    bool ready = false;
    {
      MainloopLock lock(c->loop_);
      ready = c->connect();
    }
    // Failure drops c outside the lock: stopping the loop needs it free.
    return ready ? c : nullptr;
  }

  ~Connection() {
    if (!loop_) return;
    if (context_) {
      MainloopLock lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (running_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // Runs an operation to its end; call with the lock held. false when it could not start.
  bool wait_for(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    return true;
  }

 private:
  Connection() = default;

  bool connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zenlark");
    if (!context_) return false;
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;
    running_ = true;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(state)) return false;
      pa_threaded_mainloop_wait(loop_);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
};

struct SourceInfo {
  pa_sample_spec spec;
  bool is_monitor;  // records what an output plays, not a microphone
};

// The server's description of the source `name`; nullopt when it cannot be read.
// Call with the lock held.
std::optional<SourceInfo> source_info(Connection& connection, const std::string& name) {
  struct Answer {
    pa_threaded_mainloop* loop;
    std::optional<SourceInfo> info;
  } answer{connection.loop(), std::nullopt};
  auto* op = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int, void* a) {
        auto* answer = static_cast<Answer*>(a);
        if (info) answer->info = SourceInfo{info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  if (!connection.wait_for(op)) return std::nullopt;
  return answer.info;
}

class PulseStream : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, StreamCallbacks callbacks, SampleFormat format)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)), format_(format) {}

  ~PulseStream() override {
    if (!stream_) return;
    MainloopLock lock(connection_->loop());
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects a corked record stream to `source`; call without the lock.
  Result<void> connect(const std::string& source, const pa_sample_spec& spec) {
    MainloopLock lock(connection_->loop());
    stream_ = pa_stream_new(connection_->context(), "Zenlark recording", &spec, nullptr);
    if (!stream_) return fail(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // About 20 ms per delivery instead of the server's default of seconds, so that a
    // stop loses little.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail(connection_->last_error());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->last_error());
      pa_threaded_mainloop_wait(connection_->loop());
    }
    connected_ = true;
    return {};
  }

  Result<void> play() override {
    MainloopLock lock(connection_->loop());
    success_ = 0;
    if (!connection_->wait_for(pa_stream_cork(stream_, 0, &PulseStream::on_success, this)) || !success_)
      return fail(connection_->last_error());
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (self->connected_ && !PA_STREAM_IS_GOOD(state) && self->callbacks_.on_error)
      self->callbacks_.on_error("the record stream ended: " + self->connection_->last_error());
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_success(pa_stream*, int success, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    self->success_ = success;
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  // On the mainloop thread with the lock held: hand over every readable fragment.
  static void on_read(pa_stream* s, size_t, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        if (self->callbacks_.on_error) self->callbacks_.on_error("reading failed: " + self->connection_->last_error());
        return;
      }
      if (bytes == 0) return;                // nothing buffered
      if (data) self->deliver(data, bytes);  // no data with a size: a hole, skipped
      pa_stream_drop(s);
    }
  }

  template <typename T>
  void deliver_as(const void* data, size_t bytes) {
    // Copied out: the server's memory block need not be aligned for T.
    std::vector<T> samples(bytes / sizeof(T));
    std::memcpy(samples.data(), data, samples.size() * sizeof(T));
    callbacks_.on_data(std::span<const T>(samples));
  }

  void deliver(const void* data, size_t bytes) {
    if (!callbacks_.on_data) return;
    if (format_ == SampleFormat::I16)
      deliver_as<std::int16_t>(data, bytes);
    else
      deliver_as<float>(data, bytes);
  }

  std::shared_ptr<Connection> connection_;
  StreamCallbacks callbacks_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;
  int success_ = 0;
};

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  // Always 32-bit float: the server converts from whatever the device delivers (s24 and
  // s32 are common under PipeWire), so the recorder needs only one format from here.
  Result<InputConfig> default_input_config() override {
    MainloopLock lock(connection_->loop());
    const auto info = source_info(*connection_, source_);
    if (!info) return fail("the source " + source_ + " cannot be read: " + connection_->last_error());
    return InputConfig{info->spec.channels, info->spec.rate, SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(std::uint16_t channels, std::uint32_t sample_rate,
                                                          SampleFormat format, StreamCallbacks callbacks) override {
    pa_sample_spec spec{};
    switch (format) {
      case SampleFormat::I16:
        spec.format = PA_SAMPLE_S16NE;
        break;
      case SampleFormat::F32:
        spec.format = PA_SAMPLE_FLOAT32NE;
        break;
      default:
        return fail(std::string("PulseAudio has no ") + sample_format_name(format) + " sample format");
    }
    spec.rate = sample_rate;
    spec.channels = static_cast<std::uint8_t>(channels);
    if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return fail("the sample spec " + std::to_string(channels) + " channels at " + std::to_string(sample_rate) +
                  " Hz is not valid");
    auto stream = std::make_unique<PulseStream>(connection_, std::move(callbacks), format);
    if (auto r = stream->connect(source_, spec); !r) return Error{r.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
};

}  // namespace

std::unique_ptr<AudioDevice> PulseAudioInput::default_input_device() {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  struct Answer {
    pa_threaded_mainloop* loop;
    std::string source;
  } answer{connection->loop(), {}};
  {
    MainloopLock lock(connection->loop());
    auto* op = pa_context_get_server_info(
        connection->context(),
        [](pa_context*, const pa_server_info* info, void* a) {
          auto* answer = static_cast<Answer*>(a);
          if (info && info->default_source_name) answer->source = info->default_source_name;
          pa_threaded_mainloop_signal(answer->loop, 0);
        },
        &answer);
    if (!connection->wait_for(op) || answer.source.empty()) return nullptr;
    // With no microphone the server may fall back to the monitor of an output, which
    // would record the desktop's sound: that is no input device.
    const auto info = source_info(*connection, answer.source);
    if (!info || info->is_monitor) return nullptr;
  }
  return std::make_unique<PulseDevice>(std::move(connection), std::move(answer.source));
}

}  // namespace tolva::platform
