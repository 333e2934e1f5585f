// The shortcut text the settings send, e.g. "Ctrl+Shift+B".
#include <cstdint>
#include <string>

#include "fuzz_checks.h"
#include "hotkey/shortcut_text.h"

namespace {

using tolva::fuzz::check;
using tolva::platform::Key;
using tolva::platform::Shortcut;

// The plain form of a parsed shortcut, in the words the grammar knows.
std::string spelled(const Shortcut& s) {
  std::string text;
  if (s.modifiers.control) text += "Ctrl+";
  if (s.modifiers.alt) text += "Alt+";
  if (s.modifiers.shift) text += "Shift+";
  if (s.modifiers.super) text += "Super+";
  return text + tolva::platform::key_name(s.key);
}

bool is_known_key(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Letter:
      return key.value >= 'A' && key.value <= 'Z';
    case Key::Kind::Digit:
      return key.value >= '0' && key.value <= '9';
    case Key::Kind::Function:
      return key.value >= 1 && key.value <= 24;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(tolva::fuzz::as_text(data, size));
  const auto parsed = tolva::hotkey::parse_shortcut(text);
  if (!parsed) {
    check(!parsed.error().empty(), "a refusal says why", text);
    return 0;
  }
  check(is_known_key(parsed->key), "the main key is a letter, a digit or F1-F24", text);
  check(text.find('+') != std::string::npos || parsed->modifiers == tolva::platform::Modifiers{},
        "a text without \"+\" has no modifiers", text);

  // Spelling the shortcut out and reading it again gives the same shortcut.
  const std::string again = spelled(*parsed);
  const auto reparsed = tolva::hotkey::parse_shortcut(again);
  check(reparsed.ok(), "the plain form of an accepted shortcut is accepted", again);
  check(*reparsed == *parsed, "the plain form reads back as the same shortcut", again);
  return 0;
}
