// Binds every product command to its module.
#pragma once

#include "bridge/command_table.h"
#include "commands/overlay.h"
#include "lib/host_services.h"

namespace tolva {

void register_product_commands(bridge::CommandTable& table, HostServices& services,
                               commands::CaptureContext& capture);

}  // namespace tolva
