#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <cstddef>

namespace tolva::platform {
namespace {

// GTK's own type; ours (tolva::platform::GtkClipboard) shadows the name in this namespace.
using GtkClipboardHandle = ::GtkClipboard;

GtkClipboardHandle* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

}  // namespace

Result<void> GtkClipboard::write_text(const std::string& text) {
  GtkClipboardHandle* board = clipboard();
  if (board == nullptr) return fail("The clipboard is not available because there is no display.");
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return fail("The text to copy is not valid UTF-8.");
  }
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return fail("The text to copy is too long.");
  gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, if one runs, so that it outlives the process.
  gtk_clipboard_store(board);
  return {};
}

Result<std::optional<std::string>> GtkClipboard::read_text() {
  GtkClipboardHandle* board = clipboard();
  if (board == nullptr) return fail("The clipboard is not available because there is no display.");
  g_autofree gchar* text = gtk_clipboard_wait_for_text(board);
  if (text == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(text)};
}

std::unique_ptr<Clipboard> make_gtk_clipboard() {
  return std::make_unique<GtkClipboard>();
}

}  // namespace tolva::platform
