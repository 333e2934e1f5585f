// An image file's bytes decoded by gdk-pixbuf at a wanted size, for icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "lib/result.h"
#include "platform/linux/glib_ptr.h"

namespace tolva::platform {

// `bytes` decoded with its longer side scaled to `size` pixels, keeping the aspect ratio
// (vector images are drawn at that size rather than scaled afterwards). `type` names
// the loader ("svg"); null picks it by the content. Fails with the reason alone.
Result<GObjectPtr<GdkPixbuf>> load_scaled_image(std::string_view bytes, int size, const char* type = nullptr);

}  // namespace tolva::platform
