#include "commands/app_commands.h"

#include "commands/overlay.h"

namespace tolva::commands {

nlohmann::json get_overlay_image(CaptureContext& ctx) {
  auto image = ctx.OVERLAY_B64.get();
  return image ? nlohmann::json(std::move(*image)) : nlohmann::json(nullptr);
}

nlohmann::json get_overlay_scale(CaptureContext& ctx) {
  auto scale = ctx.CAPTURED_SCALE.get();
  return scale ? nlohmann::json(*scale) : nlohmann::json(nullptr);
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text) {
  return clipboard.write_text(text);
}

void quit_app(platform::WindowShell& shell) {
  shell.exit(0);
}

}  // namespace tolva::commands
