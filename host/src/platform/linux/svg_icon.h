// The application's icon, drawn from its SVG source at the sizes windows and
// launchers ask for.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <string_view>

#include "lib/result.h"
#include "platform/linux/glib_ptr.h"

namespace tolva::platform {

// `svg` drawn into a `size` x `size` picture (a non-square drawing keeps its aspect
// ratio and is centred on a transparent square).
Result<GObjectPtr<GdkPixbuf>> render_svg_icon(std::string_view svg, int size);

// Every window's icon, from `svg` at each of `sizes`; windows created before the call
// keep theirs.
Result<void> set_default_window_icon(std::string_view svg, std::span<const int> sizes);

}  // namespace tolva::platform
