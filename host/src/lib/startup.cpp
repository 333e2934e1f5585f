/*
 * Prepares the process and then carries the application from its first object to its exit code.
 * run_application builds App and AppPages, starts the shell with the pages, creates the main
 * window, runs the setup steps and enters the event loop. The order matters, since each stage uses
 * what the one before it built. Both ways out go through std::_Exit, so the locals are never
 * destroyed and can be referred to until the process ends.
 */
#include "lib/startup.h"

#include <cstdlib>
#include <iostream>

#include "lib/app.h"
#include "lib/app_identity.h"
#include "lib/app_pages.h"
#include "lib/app_windows.h"
#include "lib/asset_server.h"
#include "lib/instance_requests.h"
#include "lib/logging.h"
#include "lib/service_addresses.h"
#include "tray/tray.h"

namespace tolva {

namespace {

void clear_environment_variable(const char* name) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, which matches unsetenv.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace

// Changing the environment while another thread reads it is a data race, so this must run before
// any threads are started.
void prepare_process() {
  // libturbojpeg reads these to switch every encode to progressive or arithmetic
  // coding; the images must stay baseline JPEG.
  for (const char* name : {"TJ_PROGRESSIVE", "TJ_ARITHMETIC", "TJ_OPTIMIZE", "TJ_RESTART"})
    clear_environment_variable(name);
  init_logging();
}

void run_application(platform::DesktopShell& shell, PlatformServices services, platform::TrayHost& tray,
                     std::chrono::steady_clock::time_point started, const std::filesystem::path& config_folder,
                     platform::AppInstance* instance) {
  auto log = log_target("tolva_lib");
  const EnvReader env = [](const char* name) { return std::getenv(name); };
  const auto addresses = service_addresses_from_env(env);
  // services is moved from here; later steps use the shell parameter and app instead.
  App app(std::move(services),
          AccountServerSetup{default_backend_base_url(), backend_override_from_env(env), config_folder});
  log->debug("services installed");

  const AssetServer assets(embedded_assets());
  AppPages pages(app, assets, addresses, started);
  shell.start(pages);
  log->debug("shell started");

  if (auto created = shell.create_window(main_window_spec()); !created) {
    std::cerr << "[Tolva] cannot create the main window: " << created.error() << "\n";
    std::cerr.flush();
    std::_Exit(1);
  }
  log->debug("main window created");
  if (instance) instance->serve(instance_requests(app.capture(), app.hotkey()));

  run_setup_step(SetupSteps{
                     [&] { return hotkey::install(app.hotkey()); },
                     [&] {
                       auto icon = assets.get("/icons/tray.svg");
                       // A missing icon is passed on as nullopt and does not stop the start.
                       return tray::init(tray, tray::actions_for(app.capture()),
                                         icon ? std::optional<std::string>(icon->body) : std::nullopt);
                     },
                     [&] {
                       commands::precreate_overlay(app.capture());
                       return Result<void>();
                     },
                 },
                 std::cerr);

  const int code = shell.run();
  // std::_Exit runs no destructors or exit handlers, so output and loggers have to be finished by
  // hand first.
  std::cerr.flush();
  spdlog::shutdown();
  std::_Exit(code);
}

}  // namespace tolva
