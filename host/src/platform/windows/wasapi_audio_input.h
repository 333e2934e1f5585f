// The microphone through WASAPI in shared mode: the default capture endpoint, its mix
// format, and an event-driven capture stream read on a thread of its own. COM is used
// only on threads this code starts or initialises itself, so callers need no COM set-up.
#pragma once

#include <memory>

#include "platform/audio_input.h"

namespace tolva::platform {

class WasapiAudioInput : public AudioInput {
 public:
  // Asks anew each time, so a microphone plugged in later is found.
  std::unique_ptr<AudioDevice> default_input_device() override;
};

}  // namespace tolva::platform
