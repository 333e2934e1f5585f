// The shells keep one record per window label. A window closed by other means leaves its
// record behind, marked `destroyed`, so that a later create_window with that label can
// make it again.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/result.h"

namespace tolva {

// Makes room for a new window labelled `label`: refuses while a live window has it, and
// drops a destroyed window's record (the map would otherwise keep it over the new one).
template <typename Window>
Result<void> free_window_label(std::map<std::string, std::unique_ptr<Window>>& windows, const std::string& label) {
  if (auto it = windows.find(label); it != windows.end()) {
    if (!it->second->destroyed) return fail("A window labelled \"" + label + "\" already exists.");
    windows.erase(it);
  }
  return {};
}

}  // namespace tolva
