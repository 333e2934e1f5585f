// The tray icon as a StatusNotifierItem on the session bus (GDBus), with its menu served
// as com.canonical.dbusmenu (dbus_menu.h). Unlike AppIndicator it answers Activate, the
// host's left click. Method calls are dispatched by the main loop of the thread that
// calls create().
#pragma once

#include <memory>

#include "platform/tray_host.h"

namespace tolva::platform {

inline constexpr const char* kStatusNotifierItemPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierMenuPath = "/MenuBar";

std::unique_ptr<TrayHost> make_sni_tray();

}  // namespace tolva::platform
