#include "commands/app_commands.h"

#include "commands/capture_state.h"

namespace tolva::commands {

Guarded<std::optional<std::string>> OVERLAY_B64;
Guarded<std::optional<double>> CAPTURED_SCALE;

nlohmann::json get_overlay_image() {
  auto image = OVERLAY_B64.get();
  return image ? nlohmann::json(std::move(*image)) : nlohmann::json(nullptr);
}

nlohmann::json get_overlay_scale() {
  auto scale = CAPTURED_SCALE.get();
  return scale ? nlohmann::json(*scale) : nlohmann::json(nullptr);
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text) {
  return clipboard.write_text(text);
}

void quit_app(platform::WindowShell& shell) {
  shell.exit(0);
}

}  // namespace tolva::commands
