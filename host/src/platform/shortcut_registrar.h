// System-wide keyboard shortcuts: register a modifier set + one main key with the desktop
// and hear every press and release of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/result.h"

namespace tolva::platform {

struct Modifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Windows key
  bool operator==(const Modifiers&) const = default;
};

// A letter A–Z, a digit 0–9 of the main keyboard row, or a function key F1–F24.
struct Key {
  enum class Kind : std::uint8_t { Letter, Digit, Function };
  Kind kind = Kind::Letter;
  std::uint8_t value = 'A';  // the upper-case letter or the digit character, or the F-number
  bool operator==(const Key&) const = default;
};

struct Shortcut {
  Modifiers modifiers;
  Key key;
  bool operator==(const Shortcut&) const = default;
};

// "B", "7", "F5".
inline std::string key_name(const Key& key) {
  if (key.kind == Key::Kind::Function) return "F" + std::to_string(key.value);
  return std::string(1, static_cast<char>(key.value));
}

enum class KeyState { Pressed, Released };

// All calls on the main thread.
class ShortcutRegistrar {
 public:
  using Handler = std::function<void(const Shortcut&, KeyState)>;

  virtual ~ShortcutRegistrar() = default;
  // The handler hears every press and release of a registered shortcut, on the main thread.
  // A registrar that can tell key repeat apart passes on only the first press of a hold.
  virtual Result<void> install(Handler handler) = 0;
  // Fails with a readable reason, e.g. when another program holds the combination.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const Shortcut& shortcut) = 0;
  // True where the desktop gives this program no global shortcut (none offered, or the
  // user refused it): a key has to be bound to the capture action in the desktop's own
  // keyboard settings instead.
  virtual bool needs_desktop_binding() const { return false; }
};

}  // namespace tolva::platform
