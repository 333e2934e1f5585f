// The global capture shortcut: which one is current, registering and re-registering it,
// suspending and resuming it, and starting a capture on each press.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "bridge/command_table.h"
#include "lib/guarded.h"
#include "lib/result.h"
#include "lib/worker_thread.h"
#include "platform/shortcut_registrar.h"

namespace tolva::hotkey {

inline constexpr const char* kDefaultShortcut = "Ctrl+Shift+B";

struct HotkeyContext {
  platform::ShortcutRegistrar& registrar;  // main thread only
  std::function<Result<void>()> capture;   // the capture sequence; one new thread per press
  ThreadStarter start_thread = start_worker_thread;

  // The capitalised names are the ones the product's documents use for this state.
  // Registered with the desktop while ENABLED is true; only remembered while it is false.
  Guarded<std::optional<platform::Shortcut>> CURRENT{};
  // False while the UI layer has suspended the shortcut (the user is typing or recording one).
  std::atomic<bool> ENABLED{true};
  // The shortcut pressed and not yet released (main thread only): key repeat while it is
  // held presses it again, and one hold makes one capture.
  std::optional<platform::Shortcut> held{};
};

// Main thread. Fails with the parse error or "Couldn't register the shortcut “…”: <reason>";
// on failure the previous shortcut stays current and registered.
Result<void> set_hotkey(HotkeyContext& ctx, const std::string& text);
// Main thread. Never fails; a failed re-registration on resume is only logged.
void set_enabled(HotkeyContext& ctx, bool enabled);
// The registrar's handler (main thread): a press of the current shortcut starts a capture,
// unless that shortcut is still held from an earlier press.
void on_shortcut(HotkeyContext& ctx, const platform::Shortcut& shortcut, platform::KeyState state);
// A capture asked for from outside the app, main thread: where the desktop cannot lend us
// a global shortcut, the user binds a key in its own settings to the application's
// "capture" action, so the request stands for a press of the shortcut and follows its
// rules: ignored while the UI layer has suspended the shortcut, else the capture on a new
// thread. False when ignored.
bool capture_on_request(HotkeyContext& ctx);

// Setup step: installs the handler, then registers kDefaultShortcut through set_hotkey.
// `ctx` must outlive the registrar's use of the handler.
Result<void> install(HotkeyContext& ctx);

// Adds `update_hotkey` {hotkey} and `set_hotkey_enabled` {enabled}, both answering null,
// and `hotkey_needs_desktop_binding` answering whether the user has to bind a key in the
// desktop's own settings; all run on the main thread.
void add_commands(bridge::CommandTable& table, HotkeyContext& ctx);

}  // namespace tolva::hotkey
