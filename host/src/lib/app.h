// The host's portable core: command table, task pool, events and dispatch, wired to
// the platform services; plus the start-up setup step.
#pragma once

#include <functional>
#include <ostream>
#include <thread>

#include "audio_capture/audio_capture.h"
#include "bridge/dispatcher.h"
#include "bridge/event_hub.h"
#include "commands/overlay.h"
#include "hotkey/hotkey.h"
#include "lib/host_services.h"
#include "lib/main_thread_shell.h"
#include "lib/shell_commands.h"

namespace tolva {

// What the app's account server is made from (see AccountServer); a bare address is a
// build default with no override and nothing saved.
struct AccountServerSetup {
  AccountServerSetup(std::string build_default = {}, std::optional<std::string> environment = std::nullopt,
                     std::filesystem::path folder = {})
      : build_default(std::move(build_default)), environment(std::move(environment)), folder(std::move(folder)) {}
  AccountServerSetup(const char* build_default) : AccountServerSetup(std::string(build_default)) {}  // NOLINT
  std::string build_default;
  std::optional<std::string> environment;
  std::filesystem::path folder;  // where the saved address lives; empty: nowhere
};

class App {
 public:
  // `pause` is how the capture sequence waits between window requests.
  explicit App(
      PlatformServices platform, AccountServerSetup account_server = {},
      std::function<void(std::chrono::milliseconds)> pause =
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      ThreadStarter start_thread = start_detached_thread);

  bridge::Dispatcher& dispatcher() { return dispatcher_; }
  bridge::EventHub& events() { return events_; }
  HostServices& services() { return services_; }
  AccountServer& account_server() { return account_server_; }
  commands::CaptureContext& capture() { return capture_; }
  hotkey::HotkeyContext& hotkey() { return hotkey_; }

 private:
  bridge::TaskPool pool_;
  bridge::EventHub events_;
  MainThreadShell shell_;  // window requests from worker threads run on the main thread
  AccountServer account_server_;
  HostServices services_;
  commands::FrameReadiness frames_;
  commands::CaptureContext capture_;
  std::unique_ptr<audio_capture::Recorder> recorder_;  // null without an audio input
  hotkey::HotkeyContext hotkey_;
  HttpRequests http_requests_;
  bridge::CommandTable table_;
  bridge::Dispatcher dispatcher_;
};

struct SetupSteps {
  std::function<Result<void>()> install_hotkey;
  std::function<Result<void>()> create_tray;
  std::function<Result<void>()> precreate_overlay;
};

// Runs after the main window exists. Failures are printed (shortcut, tray) or ignored
// (overlay); start-up always goes on.
void run_setup_step(const SetupSteps& steps, std::ostream& err);

}  // namespace tolva
