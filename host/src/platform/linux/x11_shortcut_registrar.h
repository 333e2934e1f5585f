// Global shortcuts on X11: passive key grabs on the root window through GDK's display
// connection; key events are read by a GDK event filter, so they arrive on the main thread.
// Create and use after GTK is initialised, on the main thread.
#pragma once

#include <memory>

#include "platform/shortcut_registrar.h"

namespace tolva::platform {

std::unique_ptr<ShortcutRegistrar> make_x11_shortcut_registrar();

}  // namespace tolva::platform
