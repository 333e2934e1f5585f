/*
 * Captures microphone sound through WASAPI in shared mode and passes it to callbacks as 16-bit
 * integer or 32-bit float samples. The device object keeps just an endpoint id; short questions
 * about it run on a temporary COM thread, while each stream has a capture thread of its own that
 * creates, uses and releases its audio client. Opening a stream and starting it are separate
 * steps: the caller signals an event and waits on a promise that the capture thread answers. Once
 * started, the thread sleeps until the engine signals data, drains the packets and goes on until
 * it is stopped or the device is lost.
 */
#include "platform/windows/wasapi_audio_input.h"

// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

// --- COM helpers ----------------------------------------------------------------------

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // A copy would release the same reference twice, since nothing here calls AddRef.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For out parameters: the call will overwrite the pointer, so a reference still held is released
  // first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct CoTaskFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};

class HandleOwner {
 public:
  explicit HandleOwner(HANDLE h) : h_(h) {}
  ~HandleOwner() {
    // CreateEventW reports failure as null, which is the one value that is not closed.
    if (h_) CloseHandle(h_);
  }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// COM for the current thread, in the multithreaded apartment; only on threads started here.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    // Only a successful CoInitializeEx, S_FALSE included, must be balanced by CoUninitialize.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// The audio system's reason for an HRESULT. The audio client's own codes have no entry
// in the system's message table.
std::string reason(HRESULT hr) {
  struct Known {
    HRESULT code;
    const char* text;
  };
  static const Known kKnown[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, "the audio device was removed or disabled"},
      {AUDCLNT_E_DEVICE_IN_USE, "the audio device is in use by another application"},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, "the audio device does not support the sample format"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, "the Windows Audio service is not running"},
      {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "the audio endpoint could not be opened"},
      {AUDCLNT_E_CPUUSAGE_EXCEEDED, "the audio engine is overloaded"},
      {AUDCLNT_E_RESOURCES_INVALIDATED, "the audio device's resources were lost"},
      {E_ACCESSDENIED, "access to the microphone is denied by the privacy settings"},
      {static_cast<HRESULT>(0x80070490), "there is no audio input device"},  // E_NOTFOUND
  };
  char hex[16];
  // Two characters of prefix, eight digits and the null take 11 of the 16 bytes. The code is
  // appended to known and unknown reasons alike, as in "there is no audio input device
  // (0x80070490)".
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  for (const Known& k : kKnown)
    if (k.code == hr) return std::string(k.text) + " (" + hex + ")";
  std::string text = system_error_text(static_cast<unsigned long>(hr));
  // The full stop would otherwise stand in front of the bracketed code.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " (" + hex + ")";
}

// Runs `work` on a short-lived thread in the multithreaded apartment, so that the
// caller's thread and its apartment are left as they are.
template <typename R>
R in_apartment(std::function<R()> work) {
  // A value has to exist before the thread starts. The worker writes it through the reference, and
  // it is read only after join(), so no lock is needed.
  R out = fail("the audio system could not be asked");
  std::thread worker([&] {
    ComApartment com;
    if (FAILED(com.result())) {
      out = fail("COM could not start: " + reason(com.result()));
      return;
    }
    // COM pointers local to `work` are released when it returns, while `com` still keeps the
    // apartment alive.
    out = work();
  });
  worker.join();
  return out;
}

// Needs COM on the calling thread. The enumerator and the device are released on return; the
// activated client holds its own reference and lives on in the caller's pointer. An id whose
// device has since been removed fails here, not when the id was taken.
Result<void> open_client(const std::wstring& id, ComPtr<IAudioClient>& client) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.put_void());
  if (FAILED(hr)) return fail("the device list cannot be opened: " + reason(hr));
  ComPtr<IMMDevice> device;
  hr = enumerator->GetDevice(id.c_str(), device.put());
  if (FAILED(hr)) return fail("the input device cannot be found: " + reason(hr));
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(hr)) return fail("the input device cannot be opened: " + reason(hr));
  return {};
}

// Sample type GUIDs of WAVEFORMATEXTENSIBLE (defined here to need no ksuser library).
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The sample format of a WAVEFORMATEX, where the recorder can take it as it is.
std::optional<SampleFormat> direct_format(const WAVEFORMATEX& f) {
  WORD tag = f.wFormatTag;
  // cbSize counts the bytes after the basic structure. The longer structure may be read only when
  // at least its 22 extra bytes are there. With an unknown subtype the tag stays EXTENSIBLE and no
  // format matches below.
  if (tag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    if (IsEqualGUID(ext.SubFormat, kSubtypeFloat))
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else if (IsEqualGUID(ext.SubFormat, kSubtypePcm))
      tag = WAVE_FORMAT_PCM;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return SampleFormat::F32;
  if (tag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) return SampleFormat::I16;
  return std::nullopt;
}

WAVEFORMATEXTENSIBLE wave_format(std::uint16_t channels, std::uint32_t rate, SampleFormat format) {
  WAVEFORMATEXTENSIBLE w{};
  const WORD bits = format == SampleFormat::F32 ? 32 : 16;
  w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  w.Format.nChannels = channels;
  w.Format.nSamplesPerSec = rate;
  w.Format.wBitsPerSample = bits;
  // Bytes per frame over all channels, which the byte rate below builds on: stereo float at 48000
  // Hz gives 2 * 32 / 8 = 8 bytes per frame and 384000 bytes per second.
  w.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
  w.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  w.Samples.wValidBitsPerSample = bits;
  // For more than two channels no speaker positions are claimed.
  w.dwChannelMask = channels == 1   ? SPEAKER_FRONT_CENTER
                    : channels == 2 ? (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT)
                                    : 0;
  w.SubFormat = format == SampleFormat::F32 ? kSubtypeFloat : kSubtypePcm;
  return w;
}

bool same_layout(const WAVEFORMATEX& mix, std::uint16_t channels, std::uint32_t rate, SampleFormat format) {
  // direct_format() gives nullopt for a mix such as 24-bit PCM, which equals no format, so
  // conversion is then requested.
  return mix.nChannels == channels && mix.nSamplesPerSec == rate && direct_format(mix) == format;
}

// --- the stream -------------------------------------------------------------------------

constexpr REFERENCE_TIME kBufferDuration = 1000000;  // 100 ms in 100-ns units; deliveries come every period

// One capture thread does all the work on the audio client, and the owner's thread talks to it
// through two events and two promises. open() has to come first and may be called once, since its
// promise can be answered only once; play() may be repeated until it succeeds.
class WasapiStream final : public InputStream {
 public:
  // stop_ is a manual-reset event, so once set it stays set for whichever wait the thread reaches
  // next. start_ resets itself, so one play() causes one attempt to start.
  WasapiStream(StreamCallbacks callbacks, SampleFormat format, std::uint16_t channels)
      : callbacks_(std::move(callbacks)),
        format_(format),
        channels_(channels),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        start_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  // Blocks until the capture thread has ended. The stream must not be destroyed from its own
  // callbacks: they run on that thread, which cannot join itself.
  ~WasapiStream() override {
    if (stop_.get()) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  // Starts the capture thread, which opens the device; answers when it is ready to play.
  Result<void> open(std::wstring id, std::uint32_t rate) {
    if (!stop_.get() || !start_.get())
      return fail("an event cannot be created: " + reason(HRESULT_FROM_WIN32(GetLastError())));
    // The thread answers this promise on success and on each failure path of run(), so the wait
    // below ends.
    std::future<Result<void>> opened = opened_.get_future();
    thread_ = std::thread([this, id = std::move(id), rate] { run(id, rate); });
    return opened.get();
  }

  Result<void> play() override {
    if (playing_) return {};
    // A promise can be answered once, so each attempt needs a new one. It must be in place before
    // the event is set, because the thread answers as soon as it wakes.
    started_ = std::promise<Result<void>>();
    std::future<Result<void>> started = started_.get_future();
    SetEvent(start_.get());
    Result<void> answer = started.get();
    // After a failed start the flag stays false and the thread waits for start_ again, so the
    // caller may retry.
    if (answer) playing_ = true;
    return answer;
  }

 private:
  void run(const std::wstring& id, std::uint32_t rate) {
    // Declared first so that it is destroyed last, after the COM pointers below have been
    // released.
    ComApartment com;
    if (FAILED(com.result())) {
      opened_.set_value(fail("COM could not start: " + reason(com.result())));
      return;
    }
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    HandleOwner ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (auto r = initialise(id, rate, client, capture, ready.get()); !r) {
      opened_.set_value(std::move(r));
      return;
    }
    opened_.set_value(Result<void>());

    // When both events are set, the lower index is reported, so stopping wins over starting.
    const HANDLE before_start[] = {stop_.get(), start_.get()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, before_start, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) return;  // stopped before it ever played
      const HRESULT hr = client->Start();
      if (SUCCEEDED(hr)) {
        started_.set_value(Result<void>());
        break;
      }
      started_.set_value(fail("capture cannot start: " + reason(hr)));
    }

    // The stop event comes first here too: a steady flow of data cannot keep the thread from
    // ending.
    const HANDLE waiting[] = {stop_.get(), ready.get()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, waiting, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) break;
      if (!drain(capture.get())) break;
    }
    client->Stop();
  }

  Result<void> initialise(const std::wstring& id, std::uint32_t rate, ComPtr<IAudioClient>& client,
                          ComPtr<IAudioCaptureClient>& capture, HANDLE ready) {
    if (!ready) return fail("an event cannot be created: " + reason(HRESULT_FROM_WIN32(GetLastError())));
    if (auto r = open_client(id, client); !r) return r;
    WAVEFORMATEX* mix_raw = nullptr;
    HRESULT hr = client->GetMixFormat(&mix_raw);
    if (FAILED(hr)) return fail("the device's format cannot be read: " + reason(hr));
    std::unique_ptr<WAVEFORMATEX, CoTaskFree> mix(mix_raw);

    // Makes the engine signal an event when a buffer is ready, so the thread need not poll.
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    // The engine converts to any other layout asked for (shared mode only takes the mix
    // format otherwise).
    if (!same_layout(*mix, channels_, rate, format_))
      flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    WAVEFORMATEXTENSIBLE wanted = wave_format(channels_, rate, format_);
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0,
                            reinterpret_cast<const WAVEFORMATEX*>(&wanted), nullptr);
    if (FAILED(hr)) return fail("the capture stream cannot be set up: " + reason(hr));
    // An event-driven stream must have its event before Start() is called, and the client must be
    // initialised before it accepts one.
    hr = client->SetEventHandle(ready);
    if (FAILED(hr)) return fail("the capture stream cannot be set up: " + reason(hr));
    hr = client->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
    if (FAILED(hr)) return fail("the capture stream cannot be read: " + reason(hr));
    return {};
  }

  // Hands over every waiting packet; false when the stream cannot go on.
  bool drain(IAudioCaptureClient* capture) {
    for (;;) {
      UINT32 frames = 0;
      HRESULT hr = capture->GetNextPacketSize(&frames);
      if (SUCCEEDED(hr) && frames == 0) return true;
      BYTE* data = nullptr;
      DWORD flags = 0;
      // If the size query failed, this is skipped, so both calls share the error branch below.
      if (SUCCEEDED(hr)) hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) {
        if (callbacks_.on_error) callbacks_.on_error("reading failed: " + reason(hr));
        // Losing the device or the audio service ends the capture. After other errors the thread
        // waits for the next signal and tries again.
        return hr != AUDCLNT_E_DEVICE_INVALIDATED && hr != AUDCLNT_E_SERVICE_NOT_RUNNING;
      }
      // A success code that comes without a packet, so there is nothing to deliver or release.
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return true;
      // Frames become single samples: 480 stereo frames are 960. The data is valid only until
      // ReleaseBuffer, so deliver() has to finish with it first.
      deliver(data, static_cast<std::size_t>(frames) * channels_, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      capture->ReleaseBuffer(frames);
    }
  }

  void deliver(const BYTE* data, std::size_t samples, bool silent) {
    if (!callbacks_.on_data || samples == 0) return;
    if (format_ == SampleFormat::I16) {
      std::vector<std::int16_t> block(samples);
      // For a packet flagged silent the buffer's content is to be ignored; the new vector is
      // already all zeros, which is silence in both formats.
      if (!silent) std::memcpy(block.data(), data, samples * sizeof(std::int16_t));
      // The span points into a local block, so a receiver that needs the samples later has to copy
      // them.
      callbacks_.on_data(std::span<const std::int16_t>(block));
    } else {
      std::vector<float> block(samples);
      if (!silent) std::memcpy(block.data(), data, samples * sizeof(float));
      callbacks_.on_data(std::span<const float>(block));
    }
  }

  StreamCallbacks callbacks_;
  SampleFormat format_;
  std::uint16_t channels_;
  HandleOwner stop_;
  HandleOwner start_;
  std::promise<Result<void>> opened_;
  std::promise<Result<void>> started_;
  // Used by play() alone, never by the capture thread, so it has no lock; play() must therefore
  // not be called from two threads at once.
  bool playing_ = false;
  std::thread thread_;
};

// --- the device ---------------------------------------------------------------------------

class WasapiDevice final : public AudioDevice {
 public:
  explicit WasapiDevice(std::wstring id) : id_(std::move(id)) {}

  // The engine's mix format; a layout the recorder cannot take as it is (24-bit, say) is
  // offered as 32-bit float, which the engine converts to.
  Result<InputConfig> default_input_config() override {
    // Capturing `this` is fine because in_apartment() waits for the worker before it returns.
    return in_apartment<Result<InputConfig>>([this]() -> Result<InputConfig> {
      ComPtr<IAudioClient> client;
      if (auto r = open_client(id_, client); !r) return Error{r.error()};
      WAVEFORMATEX* mix_raw = nullptr;
      const HRESULT hr = client->GetMixFormat(&mix_raw);
      if (FAILED(hr)) return fail("the device's format cannot be read: " + reason(hr));
      std::unique_ptr<WAVEFORMATEX, CoTaskFree> mix(mix_raw);
      return InputConfig{mix->nChannels, static_cast<std::uint32_t>(mix->nSamplesPerSec),
                         direct_format(*mix).value_or(SampleFormat::F32)};
    });
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(std::uint16_t channels, std::uint32_t sample_rate,
                                                          SampleFormat format, StreamCallbacks callbacks) override {
    // Other formats have to stop here: wave_format() describes whatever is not F32 as 16-bit PCM,
    // while deliver() copies whatever is not I16 as float.
    if (format != SampleFormat::I16 && format != SampleFormat::F32)
      return fail(std::string("WASAPI capture has no ") + sample_format_name(format) + " sample format here");
    // The limits also keep the sums in wave_format() in range: 8 float channels are 32 bytes per
    // frame, and at 384000 Hz that makes 12288000 bytes per second.
    if (channels == 0 || channels > 8 || sample_rate < 1000 || sample_rate > 384000)
      return fail("the stream format " + std::to_string(channels) + " channels at " + std::to_string(sample_rate) +
                  " Hz is not valid");
    auto stream = std::make_unique<WasapiStream>(std::move(callbacks), format, channels);
    // On failure the stream is destroyed on return, which joins its thread.
    if (auto r = stream->open(id_, sample_rate); !r) return Error{r.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::wstring id_;
};

}  // namespace

// The default is looked up at each call and kept as an id, so a device object stays with its
// endpoint when the user later picks another default. A failure of whatever kind becomes null and
// its reason is dropped.
std::unique_ptr<AudioDevice> WasapiAudioInput::default_input_device() {
  auto id = in_apartment<Result<std::wstring>>([]() -> Result<std::wstring> {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.put_void());
    if (FAILED(hr)) return fail(reason(hr));
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
    if (FAILED(hr) || !device) return fail(reason(hr));
    LPWSTR raw = nullptr;
    hr = device->GetId(&raw);
    if (FAILED(hr)) return fail(reason(hr));
    std::unique_ptr<wchar_t, CoTaskFree> owned(raw);
    // Copied into the result before `owned` frees the system's buffer.
    return std::wstring(raw);
  });
  if (!id) return nullptr;
  return std::make_unique<WasapiDevice>(std::move(*id));
}

}  // namespace tolva::platform
