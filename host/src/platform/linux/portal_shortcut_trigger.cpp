/*
 * Spells a shortcut as the portal's trigger text and derives its id from that same text, so a
 * change to the spelling here also changes the ids.
 */
#include "platform/linux/portal_shortcut_trigger.h"

#include <cctype>

namespace tolva::platform {
namespace {

// The keysym name: letters are named by their lower-case, unshifted level.
std::string keysym_name(const Key& key) {
  if (key.kind == Key::Kind::Letter)
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key.value))));
  return key_name(key);
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  const Modifiers& m = shortcut.modifiers;
  std::string text;
  if (m.control) text += "CTRL+";
  if (m.alt) text += "ALT+";
  if (m.shift) text += "SHIFT+";
  if (m.super) text += "LOGO+";
  return text + keysym_name(shortcut.key);
}

std::string portal_shortcut_id(const Shortcut& shortcut) {
  std::string id = "capture-";
  // Control, Shift and the letter B give the trigger "CTRL+SHIFT+b", and so the id
  // "capture-ctrl-shift-b".
  for (char c : portal_trigger(shortcut))
    id += c == '+' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace tolva::platform
