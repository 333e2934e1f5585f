/*
 * Decodes an image held in memory by feeding it to a gdk-pixbuf loader in one write. The loader
 * reports the image's own size through a signal while it parses, and the handler answers with the
 * scaled size, so it must be connected before the write.
 */
#include "platform/linux/scaled_image.h"

#include <algorithm>
#include <string>

namespace tolva::platform {

Result<GObjectPtr<GdkPixbuf>> load_scaled_image(std::string_view bytes, int size, const char* type) {
  if (size <= 0) return fail("an image size must be a positive number of pixels");
  GObjectPtr<GdkPixbufLoader> loader(type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : gdk_pixbuf_loader_new());
  if (!loader) return fail(std::string("this system has no image loader for ") + type + " images");
  // The longer side is scaled to `size` before the loader renders the image.
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer wanted_size) {
                     // The pointer is to the caller's local `size`, which outlives the loader's
                     // write and close.
                     const int want = *static_cast<int*>(wanted_size);
                     if (width <= 0 || height <= 0) return;
                     // With 64 wanted, 200 x 100 becomes 64 x 32. For 1000 x 1 the integer
                     // division gives 0, which max raises to 1.
                     if (width >= height)
                       gdk_pixbuf_loader_set_size(l, want, std::max(1, want * height / width));
                     else
                       gdk_pixbuf_loader_set_size(l, std::max(1, want * width / height), want);
                   }),
                   &size);
  GError* raw = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
  GErrorPtr write_error(raw);
  raw = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);  // always, or the loader complains
  GErrorPtr close_error(raw);
  if (!written || !closed) {
    // The write error comes first, being the earlier cause.
    const GError* error = write_error ? write_error.get() : close_error.get();
    return fail(error ? error->message : "unknown format");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return fail("the image is empty");
  // Takes a reference of its own, since the loader releases its one when it is destroyed on
  // return.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

}  // namespace tolva::platform
