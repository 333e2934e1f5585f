// The microphone through the PulseAudio client API (also served by PipeWire): the
// server's default source, its sample spec, and a record stream read on the
// library's own mainloop thread.
#pragma once

#include <memory>

#include "platform/audio_input.h"

namespace tolva::platform {

class PulseAudioInput : public AudioInput {
 public:
  // Connects anew for each device, so a server that starts later is still found.
  std::unique_ptr<AudioDevice> default_input_device() override;
};

}  // namespace tolva::platform
