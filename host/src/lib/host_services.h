// The platform services and shared hubs that command handlers work with.
#pragma once

#include "bridge/event_hub.h"
#include "platform/desktop_services.h"
#include "platform/http_client.h"
#include "platform/screen_grabber.h"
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
};

struct HostServices : PlatformServices {
  bridge::EventHub& events;
};

}  // namespace tolva
