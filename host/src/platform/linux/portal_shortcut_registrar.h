// Global shortcuts on Wayland desktops, through the desktop portal's GlobalShortcuts
// interface: the session bus' org.freedesktop.portal.Desktop binds our shortcuts with the
// desktop (which may ask the user), and its Activated / Deactivated signals are the
// presses and releases, heard on the main thread.
//
// Registering is answered at once: it fails only when no portal offers global shortcuts.
// The desktop's own answer (bound, or refused by the user) comes later and is logged, and
// handed to `on_bound` when given. Create and use on the main thread, with its GLib main
// loop running.
#pragma once

#include <functional>
#include <memory>

#include "lib/result.h"
#include "platform/shortcut_registrar.h"

namespace tolva::platform {

using PortalBindingObserver = std::function<void(const Result<void>&)>;

std::unique_ptr<ShortcutRegistrar> make_portal_shortcut_registrar(PortalBindingObserver on_bound = {});

}  // namespace tolva::platform
