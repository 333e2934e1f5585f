// The application's start, the same on every platform: what a platform's main hands
// its services to.
#pragma once

#include <chrono>
#include <filesystem>

#include "lib/host_services.h"
#include "platform/app_instance.h"
#include "platform/desktop_shell.h"
#include "platform/tray_host.h"

namespace tolva {

// First thing in main: logging, and an environment that cannot switch the JPEG
// encoder's output away from baseline.
void prepare_process();

// Builds the application over the platform's services (`services.shell` and
// `services.main_thread` are `shell`), starts the pages' host, creates the main window,
// runs the setup step and then the event loop. Ends the process with the loop's exit
// code, skipping teardown so that pending network calls cannot hold the exit.
// `config_folder` is the app's own folder among the user's settings (empty when the
// system gives none), where the saved account server is kept.
// `instance`, when the platform has one, hears later starts and the "capture" action
// once the main window exists.
[[noreturn]] void run_application(platform::DesktopShell& shell, PlatformServices services, platform::TrayHost& tray,
                                  std::chrono::steady_clock::time_point started,
                                  const std::filesystem::path& config_folder,
                                  platform::AppInstance* instance = nullptr);

}  // namespace tolva
