/*
 * Builds the application's core from the platform services and runs the last start-up steps. The
 * constructor gives every command handler references to members of the same object, then fills the
 * command table that the dispatcher looks calls up in. Window requests from handlers pass through
 * shell_, which takes them to the main thread.
 */
#include "lib/app.h"

#include "lib/app_identity.h"
#include "lib/command_registry.h"

namespace tolva {

// Members are built in their declared order, not this list's: services_ and capture_ refer to
// shell_, so it must stay declared before them. The dispatcher comes last and is therefore
// destroyed first, while its table and pool still exist.
App::App(PlatformServices p, AccountServerSetup account_server, std::function<void(std::chrono::milliseconds)> pause,
         ThreadStarter start_thread)
    : pool_(4),
      events_(p.shell, p.main_thread),
      shell_(p.shell, p.main_thread),
      account_server_(std::move(account_server.build_default), std::move(account_server.environment),
                      std::move(account_server.folder)),
      services_{PlatformServices{shell_, p.main_thread, p.http, p.url_opener, p.clipboard, p.autostart, p.grabber,
                                 p.vault, p.listeners, p.shortcuts, p.audio_input, p.history_database},
                events_, account_server_},
      capture_{shell_, p.grabber,
               [this](const std::string& event, const bridge::Json& payload) { events_.emit(event, payload); },
               std::move(pause), &frames_},
      recorder_(p.audio_input ? std::make_unique<audio_capture::Recorder>(p.audio_input) : nullptr),
      hotkey_{p.shortcuts, [this] { return commands::open_overlay_unasked(capture_); }},
      dispatcher_(table_, pool_, p.main_thread, {kMainWindow, kOverlayWindow}, std::move(start_thread)) {
  register_product_commands(table_, services_, capture_, recorder_.get());
  hotkey::add_commands(table_, hotkey_);
  register_shell_commands(table_, services_, http_requests_);
}

// A step's result is only tested for printing, so a failed shortcut does not keep the tray from
// being created.
void run_setup_step(const SetupSteps& steps, std::ostream& err) {
  if (auto r = steps.install_hotkey(); !r) err << "[Tolva] hotkey init FAILED: " << r.error() << "\n" << std::flush;
  if (auto r = steps.create_tray(); !r) err << "[Tolva] tray init FAILED: " << r.error() << "\n" << std::flush;
  (void)steps.precreate_overlay();
  err << "[Tolva] started. Lives in the tray. Press Ctrl+Shift+B to capture.\n" << std::flush;
}

}  // namespace tolva
