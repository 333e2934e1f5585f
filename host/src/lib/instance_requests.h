// What the running instance does when the program is started again or its "capture"
// action is activated.
#pragma once

#include "commands/overlay.h"
#include "hotkey/hotkey.h"
#include "platform/app_instance.h"

namespace tolva {

// Another start brings the main window to the front (shown again if it was closed to the
// tray, restored if minimised); the action captures as a press of the shortcut does.
platform::AppInstance::Requests instance_requests(commands::CaptureContext& capture, hotkey::HotkeyContext& hotkey);

}  // namespace tolva
