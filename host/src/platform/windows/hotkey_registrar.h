// Global shortcuts through RegisterHotKey on a message-only window of the thread that
// installs the registrar (the main thread), so WM_HOTKEY arrives through its message loop.
//
// Windows reports only the press. The release is found by polling the main key with
// GetAsyncKeyState on a short timer, and only while a shortcut is held. A low-level
// keyboard hook would see every key the user types in every program, and Windows drops
// such a hook without notice once its thread is slow to answer (a modal loop, a long
// command on the main thread): the release would then be lost for good. A missed poll
// only makes the release a few milliseconds later; a new press that comes before the poll
// has seen the key up ends the held one first.
#pragma once

#include <memory>

#include "platform/shortcut_registrar.h"

namespace tolva::platform {

// How often a held shortcut's main key is checked.
inline constexpr unsigned kReleasePollMs = 15;

std::unique_ptr<ShortcutRegistrar> make_hotkey_registrar();

}  // namespace tolva::platform
