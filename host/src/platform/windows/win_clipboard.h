// Clipboard over the Windows clipboard's Unicode text (CF_UNICODETEXT). The text stays on
// the clipboard after the process ends: the system keeps a copy.
#pragma once

#include <memory>

#include "platform/desktop_services.h"

namespace tolva::platform {

std::unique_ptr<Clipboard> make_win_clipboard();

}  // namespace tolva::platform
