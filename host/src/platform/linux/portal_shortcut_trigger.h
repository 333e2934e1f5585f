// How a shortcut is named to the desktop portal's GlobalShortcuts interface: its id in
// our session, and its trigger in the portal's shortcut text ("CTRL+SHIFT+b").
#pragma once

#include <string>

#include "platform/shortcut_registrar.h"

namespace tolva::platform {

// Modifier names in the portal's order and spelling, then the key's keysym name:
// "CTRL+ALT+SHIFT+LOGO+b", "ALT+7", "F5".
std::string portal_trigger(const Shortcut& shortcut);

// A stable id per combination: a desktop that remembers a user's own key for an id
// keeps it across starts, and a changed combination is a new id, not an old one re-keyed.
std::string portal_shortcut_id(const Shortcut& shortcut);

}  // namespace tolva::platform
