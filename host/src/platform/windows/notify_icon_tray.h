// The tray icon through Shell_NotifyIconW, owned by a hidden top-level window of the
// thread that calls create() (the main thread): the icon's mouse messages and the menu
// arrive through that thread's message loop. The icon is added again whenever the
// taskbar (Explorer) starts or restarts, which it announces with "TaskbarCreated".
#pragma once

#include <memory>

#include "platform/tray_host.h"

namespace tolva::platform {

// The hidden window that owns the icon, and the icon's id and callback message on it.
inline constexpr const wchar_t* kTrayWindowClass = L"TolvaTrayWindow";
inline constexpr unsigned kTrayIconId = 1;
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;  // WM_APP + 1

std::unique_ptr<TrayHost> make_notify_icon_tray();

}  // namespace tolva::platform
