// Zenlark's entry point on Linux: builds the GTK3 + WebKitGTK shell on X11 and the
// Linux services, and hands them to the application's start.
#include <X11/Xlib.h>
#include <glib.h>

#include <chrono>

#include "lib/app_identity.h"
#include "lib/on_main_thread.h"
#include "lib/startup.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_instance.h"
#include "platform/linux/portal_screen_grabber.h"
#include "platform/linux/portal_shortcut_registrar.h"
#include "platform/linux/posix_loopback.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/secret_service_vault.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/wayland_session.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_shortcut_registrar.h"
#include "platform/linux/xdg_autostart.h"

namespace {

// On Wayland an X11 root grab sees only XWayland windows: the screen comes from the portal.
std::unique_ptr<tolva::platform::ScreenGrabber> make_screen_grabber(tolva::platform::gtk::GtkApp& shell) {
  using namespace tolva;
  if (!platform::is_wayland_session()) return platform::make_x11_screen_grabber();
  return platform::make_portal_screen_grabber(
      [&shell] { return on_main_thread(shell, [&shell] { return shell.available_monitors(); }); });
}

// Where WebKitGTK keeps the history database of the pages' origin (tolva://localhost):
// under the web view's data folder, in a folder named by the upper-case SHA-256 of the
// database's name ("tolva-history").
std::filesystem::path history_database_file() {
  return std::filesystem::path(g_get_user_data_dir()) / tolva::kAppIdentifier / "databases" / "indexeddb" / "v1" /
         "tolva_localhost_0" / "FE8F1AA3B9252203B5C901BFF10C4D5545E5B7CD510CC1794CF58A2CE615FC4D" / "IndexedDB.sqlite3";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolva;
  const auto started = std::chrono::steady_clock::now();
  prepare_process();
  // The screen grabber talks to X from capture threads on its own connection.
  XInitThreads();
  platform::gtk::GtkApp shell(&argc, &argv);
  // A second start brings the running one forward and ends here.
  auto instance = platform::gtk::GtkInstance::claim(shell.automation());
  if (instance->result() == platform::gtk::GtkInstance::Claim::HandedOver) return 0;

  auto url_opener = platform::make_gio_url_opener();
  auto clipboard = platform::make_gtk_clipboard();
  auto http = platform::make_curl_http_client();
  auto autostart = platform::make_xdg_autostart();
  auto grabber = make_screen_grabber(shell);
  auto vault = platform::make_secret_service_vault();
  // On Wayland an X11 grab hears keys only while an XWayland window has focus.
  auto shortcuts = platform::is_wayland_session() ? platform::make_portal_shortcut_registrar()
                                                  : platform::make_x11_shortcut_registrar();
  auto tray = platform::make_sni_tray();
  const auto config_home = platform::xdg_config_home();

  run_application(shell,
                  PlatformServices{shell, shell, *http, *url_opener, *clipboard, *autostart, *grabber, *vault,
                                   platform::make_posix_loopback_listener, *shortcuts,
                                   std::make_shared<platform::PulseAudioInput>(), history_database_file()},
                  *tray, started, config_home ? *config_home / kAppIdentifier : std::filesystem::path(),
                  instance.get());
}
