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

class App {
 public:
  // `pause` is how the capture sequence waits between window requests.
  explicit App(
      PlatformServices platform, std::string backend_base_url = {},
      std::function<void(std::chrono::milliseconds)> pause =
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      ThreadStarter start_thread = start_detached_thread);

  bridge::Dispatcher& dispatcher() { return dispatcher_; }
  bridge::EventHub& events() { return events_; }
  HostServices& services() { return services_; }
  commands::CaptureContext& capture() { return capture_; }
  hotkey::HotkeyContext& hotkey() { return hotkey_; }

 private:
  bridge::TaskPool pool_;
  bridge::EventHub events_;
  MainThreadShell shell_;  // window requests from worker threads run on the main thread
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
