// The notification-area icon: a left click brings the main window back; its menu starts
// a capture, opens the settings or quits.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/overlay.h"
#include "lib/result.h"
#include "lib/worker_thread.h"
#include "platform/tray_host.h"

namespace tolva::tray {

inline constexpr const char* kTrayId = "tolva-tray";
inline constexpr const char* kTooltip = "Zenlark";

// What the icon and its menu do, supplied by the application.
struct TrayActions {
  std::function<Result<void>()> capture;  // the capture sequence; run on a new thread
  std::function<void()> bring_main_to_front;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;  // to every window
  std::function<void(int code)> exit;
  ThreadStarter start_thread = start_worker_thread;
};

// The actions over the capture context: its capture sequence, window shell and events.
TrayActions actions_for(commands::CaptureContext& ctx);

// The icon's description: id, tooltip, the three items and the two handlers.
platform::TraySpec tray_spec(TrayActions actions, std::optional<std::string> image);

// Setup step: creates the icon once. `image` is the application's icon file, if it has one.
Result<void> init(platform::TrayHost& host, TrayActions actions, std::optional<std::string> image);

// The handlers (main thread).
void on_menu(const TrayActions& actions, const std::string& item_id);
void on_icon(const TrayActions& actions, const platform::TrayIconEvent& event);

}  // namespace tolva::tray
