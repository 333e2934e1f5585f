// Binds every product command to its module.
#pragma once

#include "audio_capture/audio_capture.h"
#include "bridge/command_table.h"
#include "commands/overlay.h"
#include "lib/host_services.h"

namespace tolva {

void register_product_commands(bridge::CommandTable& table, HostServices& services, commands::CaptureContext& capture,
                               audio_capture::Recorder* recorder);

}  // namespace tolva
