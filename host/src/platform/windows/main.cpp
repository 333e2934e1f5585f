// Zenlark's entry point on Windows: makes sure the WebView2 Runtime is there, builds the
// Win32 shell with its WebView2 pages and the Windows services, and hands them to the
// application's start.
#include <objbase.h>
#include <windows.h>

#include <chrono>

#include "lib/app_identity.h"
#include "lib/startup.h"
#include "platform/windows/credential_manager_vault.h"
#include "platform/windows/gdi_screen_grabber.h"
#include "platform/windows/hotkey_registrar.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/notify_icon_tray.h"
#include "platform/windows/run_key_autostart.h"
#include "platform/windows/shell_url_opener.h"
#include "platform/windows/wasapi_audio_input.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_page_host.h"
#include "platform/windows/win32_shell.h"
#include "platform/windows/win_clipboard.h"
#include "platform/windows/winhttp_client.h"
#include "platform/windows/winsock_loopback.h"

namespace {

// The web views need the main thread in a single-threaded COM apartment.
class ComApartment {
 public:
  ComApartment() : ready_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ready_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ready_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace tolva;
  const auto started = std::chrono::steady_clock::now();
  // Checked before anything is written anywhere: without the runtime the program says
  // so and leaves nothing behind.
  auto loader = platform::win32::require_webview2_runtime();
  if (!loader) return 1;
  prepare_process();
  ComApartment apartment;
  platform::win32::Win32Shell shell(
      platform::win32::webview2_pages(loader, platform::win32::default_web_data_folder()));

  auto url_opener = platform::make_shell_url_opener();
  auto clipboard = platform::make_win_clipboard();
  auto http = platform::make_winhttp_client();
  auto autostart = platform::make_run_key_autostart();
  auto grabber = platform::make_gdi_screen_grabber();
  auto vault = platform::make_credential_manager_vault();
  auto shortcuts = platform::make_hotkey_registrar();
  auto tray = platform::make_notify_icon_tray();
  // The roaming application data folder is Windows' place for a user's settings.
  const auto app_data = platform::win32::known_folder(FOLDERID_RoamingAppData);

  run_application(shell,
                  PlatformServices{shell, shell, *http, *url_opener, *clipboard, *autostart, *grabber, *vault,
                                   platform::make_winsock_loopback_listener, *shortcuts,
                                   std::make_shared<platform::WasapiAudioInput>()},
                  *tray, started, app_data.empty() ? app_data : app_data / kAppIdentifier);
}
