// Commands that read the capture state, copy text and quit.
#pragma once

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "platform/desktop_services.h"
#include "platform/window_shell.h"

namespace tolva::commands {

struct CaptureContext;

nlohmann::json get_overlay_image(CaptureContext& ctx);
nlohmann::json get_overlay_scale(CaptureContext& ctx);
Result<void> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text);
void quit_app(platform::WindowShell& shell);

}  // namespace tolva::commands
