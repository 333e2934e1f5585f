/*
 * Turns tray menu choices and icon clicks into calls on a replaceable set of functions.
 * actions_for binds that set to the capture context, init passes it to tray_spec, and the two
 * handlers built there each hold a copy and forward to on_menu and on_icon.
 */
#include "tray/tray.h"

#include <utility>

#include "lib/logging.h"

namespace tolva::tray {

namespace {

auto log() {
  return log_target("tolva_lib::tray");
}

}  // namespace

// The lambdas keep a reference to ctx, so it must outlive each copy of the returned actions,
// including a capture still running on its own thread.
TrayActions actions_for(commands::CaptureContext& ctx) {
  TrayActions actions;
  actions.capture = [&ctx] { return commands::open_overlay_unasked(ctx); };
  actions.bring_main_to_front = [&ctx] { commands::bring_main_to_front(ctx.shell); };
  actions.emit = [&ctx](const std::string& event, const nlohmann::json& payload) { ctx.emit(event, payload); };
  actions.exit = [&ctx](int code) { ctx.shell.exit(code); };
  return actions;
}

void on_menu(const TrayActions& actions, const std::string& item_id) {
  if (item_id == "capture") {
    // The new thread gets its own copy of the function, because the capture may go on after
    // on_menu has returned.
    actions.start_thread([capture = actions.capture] {
      if (auto r = capture(); !r) log()->error("Tray capture failed: {}", r.error());
    });
  } else if (item_id == "settings") {
    actions.bring_main_to_front();
    actions.emit("open-settings", nullptr);
  } else if (item_id == "quit") {
    actions.exit(0);
  }
}

void on_icon(const TrayActions& actions, const platform::TrayIconEvent& event) {
  // Reacting to the release alone raises the window once per click instead of on the press as
  // well.
  if (event.kind == platform::TrayEventKind::Click && event.button == platform::MouseButton::Left &&
      event.state == platform::ButtonState::Up)
    actions.bring_main_to_front();
}

platform::TraySpec tray_spec(TrayActions actions, std::optional<std::string> image) {
  platform::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTooltip;
  // The ids must match the strings on_menu compares; it ignores an id it doesn't know.
  spec.menu = {{"capture", "Capture", true}, {"settings", "Settings", true}, {"quit", "Quit", true}};
  spec.image = std::move(image);
  spec.menu_on_left_click = false;
  spec.on_menu = [actions](const std::string& id) { on_menu(actions, id); };
  spec.on_icon = [actions](const platform::TrayIconEvent& event) { on_icon(actions, event); };
  return spec;
}

Result<void> init(platform::TrayHost& host, TrayActions actions, std::optional<std::string> image) {
  return host.create(tray_spec(std::move(actions), std::move(image)));
}

}  // namespace tolva::tray
