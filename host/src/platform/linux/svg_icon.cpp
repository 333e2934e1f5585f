/*
 * Draws SVG text into square pictures and installs a set of them as GTK's default window icon.
 * set_default_window_icon() renders each size through render_svg_icon() and calls GTK only when
 * all succeeded, so a failure leaves the previous default in place.
 */
#include "platform/linux/svg_icon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/scaled_image.h"

namespace tolva::platform {

namespace {

struct GListFree {
  void operator()(GList* list) const { g_list_free(list); }
};

}  // namespace

Result<GObjectPtr<GdkPixbuf>> render_svg_icon(std::string_view svg, int size) {
  if (size <= 0) return fail("An icon size must be a positive number of pixels.");
  auto loaded = load_scaled_image(svg, size, "svg");
  if (!loaded) return fail("The icon cannot be drawn: " + loaded.error() + ".");
  GdkPixbuf* drawn = loaded->get();

  GObjectPtr<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!square) return fail("The icon cannot be drawn: out of memory.");
  // A new pixbuf's memory is uninitialised; the margins would show garbage.
  gdk_pixbuf_fill(square.get(), 0x00000000);
  const int width = gdk_pixbuf_get_width(drawn);
  const int height = gdk_pixbuf_get_height(drawn);
  // A 32 x 16 drawing in a 32 square lands at x = 0, y = (32 - 16) / 2 = 8.
  const int x = (size - width) / 2;
  const int y = (size - height) / 2;
  gdk_pixbuf_composite(drawn, square.get(), x, y, width, height, x, y, 1.0, 1.0, GDK_INTERP_NEAREST, 255);
  return square;
}

Result<void> set_default_window_icon(std::string_view svg, std::span<const int> sizes) {
  std::vector<GObjectPtr<GdkPixbuf>> pictures;
  for (int size : sizes) {
    auto picture = render_svg_icon(svg, size);
    if (!picture) return Error{picture.error()};
    pictures.push_back(std::move(*picture));
  }
  GList* list = nullptr;
  // Prepending in reverse keeps the order of `sizes`. The list only borrows the pictures, so
  // GListFree frees just its links.
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) list = g_list_prepend(list, it->get());
  std::unique_ptr<GList, GListFree> owned(list);
  gtk_window_set_default_icon_list(owned.get());  // takes its own references
  return {};
}

}  // namespace tolva::platform
