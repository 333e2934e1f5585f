// The host's shortcut grammar: modifier words and exactly one main key joined by "+".
// Looser than the UI layer's, so every normal form it sends is accepted.
#pragma once

#include <string>

#include "lib/result.h"
#include "platform/shortcut_registrar.h"

namespace tolva::hotkey {

Result<platform::Shortcut> parse_shortcut(const std::string& text);

}  // namespace tolva::hotkey
