// Zenlark's entry point on Linux: GTK3 + WebKitGTK on X11.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "lib/app.h"
#include "lib/app_identity.h"
#include "lib/asset_server.h"
#include "lib/command_registry.h"
#include "lib/logging.h"
#include "lib/service_addresses.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/gtk_clipboard.h"
#include "audio_capture/audio_capture.h"
#include "platform/linux/posix_loopback.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/secret_service_vault.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/x11_shortcut_registrar.h"
#include "tray/tray.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/xdg_autostart.h"

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  using namespace tolva;
  // libturbojpeg reads these to switch every encode to progressive or arithmetic
  // coding; the images must stay baseline JPEG.
  for (const char* name : {"TJ_PROGRESSIVE", "TJ_ARITHMETIC", "TJ_OPTIMIZE", "TJ_RESTART"}) unsetenv(name);
  // The screen grabber talks to X from capture threads on its own connection.
  XInitThreads();
  init_logging();
  auto log = log_target("tolva_lib");
  platform::gtk::GtkApp shell(&argc, &argv);
  log->debug("toolkit ready");

  auto url_opener = platform::make_gio_url_opener();
  auto clipboard = platform::make_gtk_clipboard();
  auto http = platform::make_curl_http_client();
  auto autostart = platform::make_xdg_autostart();
  auto grabber = platform::make_x11_screen_grabber();
  audio_capture::install_audio_input(std::make_shared<platform::PulseAudioInput>());
  auto vault = platform::make_secret_service_vault();
  auto shortcuts = platform::make_x11_shortcut_registrar();
  auto tray_host = platform::make_sni_tray();
  const auto addresses = service_addresses_from_env([](const char* name) { return std::getenv(name); });

  App app(PlatformServices{shell, shell, *http, *url_opener, *clipboard, *autostart, *grabber, *vault,
                           platform::make_posix_loopback_listener, *shortcuts},
          addresses.backend);
  log->debug("services installed");

  const AssetServer assets(embedded_assets());

  platform::gtk::ShellOptions options;
  options.automation = automation;
  options.content_security_policy = content_security_policy(addresses);
  options.config_script = [&](const std::string& window) { return page_config_script(addresses, window); };
  options.serve_asset = [&](std::string_view path) { return assets.get(path); };
  options.on_message = [&](const std::string& window, const std::string& message, auto reply) {
    app.dispatcher().dispatch_text(window, message,
                                   [reply](const bridge::Json& answer) { reply(bridge::to_json_text(answer)); });
  };
  options.on_resized = [&](const std::string& window, int width, int height) {
    app.events().emit_to(window, "window-resized", {{"width", width}, {"height", height}});
  };
  options.on_main_page_loaded = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log->info("main page load finished after {} ms", ms.count());
  };
  // Escape cancels a capture even when the overlay's page has not got the keyboard focus
  // back after being hidden and shown again; a second cancel from the page is harmless.
  options.on_key = [&](const std::string& window, const std::string& key) {
    if (window == kOverlayWindow && key == "Escape") commands::hide_overlay(app.capture());
  };
  shell.start(std::move(options));
  log->debug("shell started");

  platform::WindowSpec main_window;
  main_window.label = kMainWindow;
  main_window.title = kProductName;
  main_window.width = 900;
  main_window.height = 720;
  main_window.min_width = 640;
  main_window.min_height = 520;
  main_window.decorated = false;
  main_window.centered = true;
  main_window.visible = true;
  main_window.hide_on_close = true;
  if (auto created = shell.create_window(main_window); !created) {
    std::cerr << "[Tolva] cannot create the main window: " << created.error() << "\n";
    return 1;
  }

  log->debug("main window created");
  run_setup_step(SetupSteps{
                     [&] { return hotkey::install(app.hotkey()); },
                     [&] {
                       auto icon = assets.get("/icons/tray.svg");
                       return tray::init(*tray_host, tray::actions_for(app.capture()),
                                         icon ? std::optional<std::string>(icon->body) : std::nullopt);
                     },
                     [&] {
                       commands::precreate_overlay(app.capture());
                       return Result<void>();
                     },
                 },
                 std::cerr);

  const int code = shell.run();
  // Nothing is saved at exit; skip teardown so pending network calls cannot hold the exit.
  std::cerr.flush();
  spdlog::shutdown();
  std::_Exit(code);
}
