// Zenlark's entry point on Linux: builds the GTK3 + WebKitGTK shell on X11 and the
// Linux services, and hands them to the application's start.
#include <X11/Xlib.h>

#include <chrono>

#include "lib/startup.h"
#include "platform/linux/curl_http_client.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/portal_shortcut_registrar.h"
#include "platform/linux/posix_loopback.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/secret_service_vault.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/wayland_session.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_shortcut_registrar.h"
#include "platform/linux/xdg_autostart.h"

int main(int argc, char** argv) {
  using namespace tolva;
  const auto started = std::chrono::steady_clock::now();
  prepare_process();
  // The screen grabber talks to X from capture threads on its own connection.
  XInitThreads();
  platform::gtk::GtkApp shell(&argc, &argv);

  auto url_opener = platform::make_gio_url_opener();
  auto clipboard = platform::make_gtk_clipboard();
  auto http = platform::make_curl_http_client();
  auto autostart = platform::make_xdg_autostart();
  auto grabber = platform::make_x11_screen_grabber();
  auto vault = platform::make_secret_service_vault();
  // On Wayland an X11 grab hears keys only while an XWayland window has focus.
  auto shortcuts = platform::is_wayland_session() ? platform::make_portal_shortcut_registrar()
                                                  : platform::make_x11_shortcut_registrar();
  auto tray = platform::make_sni_tray();

  run_application(shell,
                  PlatformServices{shell, shell, *http, *url_opener, *clipboard, *autostart, *grabber, *vault,
                                   platform::make_posix_loopback_listener, *shortcuts,
                                   std::make_shared<platform::PulseAudioInput>()},
                  *tray, started);
}
