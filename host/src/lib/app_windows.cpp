#include "lib/app_windows.h"

#include "lib/app_identity.h"

namespace tolva {

platform::WindowSpec main_window_spec() {
  platform::WindowSpec spec;
  spec.label = kMainWindow;
  spec.title = kProductName;
  spec.width = 900;
  spec.height = 720;
  spec.min_width = 640;
  spec.min_height = 520;
  spec.decorated = false;
  spec.centered = true;
  spec.visible = true;
  spec.hide_on_close = true;
  spec.first_to_load = true;
  return spec;
}

platform::WindowSpec overlay_window_spec() {
  platform::WindowSpec spec;
  spec.label = kOverlayWindow;
  spec.title = "Tolva Overlay";  // the name window lists (and the end-to-end suite) know it by
  spec.page = "overlay.html";  // its own entry: none of the main window's code
  spec.fragment = "#/overlay";
  spec.width = 1920;
  spec.height = 1080;
  spec.resizable = false;
  spec.decorated = false;
  spec.visible = false;
  spec.keep_above = true;
  spec.skip_taskbar = true;
  spec.composited = true;  // a 4K selection redraw must keep up with the mouse
  spec.can_show_still = true;
  spec.covers_monitor = true;
  return spec;
}

}  // namespace tolva
