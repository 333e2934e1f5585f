// The platform services and shared hubs that command handlers work with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/event_hub.h"
#include "lib/account_server.h"
#include "platform/audio_input.h"
#include "platform/credential_vault.h"
#include "platform/desktop_services.h"
#include "platform/http_client.h"
#include "platform/loopback.h"
#include "platform/screen_grabber.h"
#include "platform/shortcut_registrar.h"
#include "platform/window_shell.h"

namespace tolva {

struct PlatformServices {
  platform::WindowShell& shell;
  platform::MainThread& main_thread;
  platform::HttpClient& http;
  platform::UrlOpener& url_opener;
  platform::Clipboard& clipboard;
  platform::Autostart& autostart;
  platform::ScreenGrabber& grabber;
  platform::CredentialVault& vault;
  platform::ListenerFactory listeners;  // loopback listeners for the browser sign-in
  platform::ShortcutRegistrar& shortcuts;
  std::shared_ptr<platform::AudioInput> audio_input;  // null where there is no microphone service
  // The file the web view keeps the pages' history database in; empty where there is none
  // the host can set aside.
  std::filesystem::path history_database{};
};

struct HostServices : PlatformServices {
  bridge::EventHub& events;
  AccountServer& account_server;  // the service backend, also the browser sign-in's base
};

}  // namespace tolva
