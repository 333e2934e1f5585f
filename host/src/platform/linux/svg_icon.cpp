#include "platform/linux/svg_icon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tolva::platform {

namespace {

struct GListFree {
  void operator()(GList* list) const { g_list_free(list); }
};

}  // namespace

Result<GObjectPtr<GdkPixbuf>> render_svg_icon(std::string_view svg, int size) {
  if (size <= 0) return fail("An icon size must be a positive number of pixels.");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", nullptr));
  if (!loader) return fail("The icon cannot be drawn: this system has no SVG image loader (librsvg).");
  // Scale the drawing's longer side to `size`, before the loader renders it.
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer wanted_size) {
                     const int want = *static_cast<int*>(wanted_size);
                     if (width <= 0 || height <= 0) return;
                     if (width >= height)
                       gdk_pixbuf_loader_set_size(l, want, std::max(1, want * height / width));
                     else
                       gdk_pixbuf_loader_set_size(l, std::max(1, want * width / height), want);
                   }),
                   &size);
  GError* raw = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), &raw);
  GErrorPtr write_error(raw);
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);  // always, or the loader complains
  GErrorPtr close_error(raw);
  if (!written || !closed) {
    const GError* error = write_error ? write_error.get() : close_error.get();
    return fail(std::string("The icon cannot be drawn: ") + (error ? error->message : "unknown format") + ".");
  }
  GdkPixbuf* drawn = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (drawn == nullptr) return fail("The icon cannot be drawn: the image is empty.");

  GObjectPtr<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  if (!square) return fail("The icon cannot be drawn: out of memory.");
  gdk_pixbuf_fill(square.get(), 0x00000000);
  const int width = gdk_pixbuf_get_width(drawn);
  const int height = gdk_pixbuf_get_height(drawn);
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
  for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) list = g_list_prepend(list, it->get());
  std::unique_ptr<GList, GListFree> owned(list);
  gtk_window_set_default_icon_list(owned.get());  // takes its own references
  return {};
}

}  // namespace tolva::platform
