// Clipboard over GTK 3's CLIPBOARD selection (plain UTF-8 text).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_services.h"

namespace tolva::platform {

// Call only on the GTK main thread, after gtk_init. Reading runs a nested main loop
// until the selection owner answers.
class GtkClipboard final : public Clipboard {
 public:
  Result<void> write_text(const std::string& text) override;
  Result<std::optional<std::string>> read_text() override;
};

std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace tolva::platform
