// Monitors and the pointer, as GDK reports them, in physical pixels.
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/linux/gtk_window.h"

namespace tolva::platform::gtk {

namespace {

// GDK gives the geometry in logical units, so position and size are both multiplied by the scale:
// a 1920x1080 area at x 1920 with scale 2 becomes 3840x2160 at x 3840. A missing model name
// becomes empty text.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{area.x * scale,
                 area.y * scale,
                 static_cast<std::uint32_t>(area.width * scale),
                 static_cast<std::uint32_t>(area.height * scale),
                 static_cast<double>(scale),
                 model ? model : ""};
}

// The display belongs to GDK; callers must not unref it.
Result<GdkDisplay*> default_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("There is no display.");
  return display;
}

}  // namespace

// Fails, rather than returning a made-up point, when the display, the pointer device or X11 is
// missing.
Result<Point> GtkApp::cursor_position() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  GdkSeat* seat = gdk_display_get_default_seat(*display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("There is no pointer device.");
  // A Wayland client learns the pointer's position only over its own windows, and never
  // where those lie on the desktop.
  if (!GDK_IS_X11_DISPLAY(*display)) return fail("The desktop does not tell where the pointer is.");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*display, x, y);
  // GDK reports the pointer in logical units too, so it takes the scale of the monitor under it,
  // or 1 when none is found.
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return Point{x * scale, y * scale};
}

// An error means the monitors could not be listed; an empty optional means the point lies on none
// of them.
Result<std::optional<Monitor>> GtkApp::monitor_at(Point physical) const {
  auto monitors = available_monitors();
  if (!monitors) return Error{monitors.error()};
  for (const auto& m : *monitors) {
    // Right and bottom edges are exclusive: a monitor at x 0, 1920 wide, holds 0 to 1919, and 1920
    // falls to its neighbour. The casts keep the sums signed, so monitors left of or above the
    // origin, with negative coordinates, still match.
    if (physical.x >= m.x && physical.y >= m.y && physical.x < m.x + static_cast<std::int64_t>(m.width) &&
        physical.y < m.y + static_cast<std::int64_t>(m.height))
      return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> GtkApp::current_monitor(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return fail("There is no window labelled \"" + label + "\".");
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->toplevel));
  // A toplevel has no GdkWindow until it is realized; that counts as no monitor yet, not as an
  // error.
  if (!gdk_window) return std::optional<Monitor>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::optional<Monitor>> GtkApp::primary_monitor() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*display);
  // GDK returns null when no primary monitor is configured.
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::vector<Monitor>> GtkApp::available_monitors() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(*display);
  // A null entry is skipped, so the list can be shorter than the count, or empty.
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(*display, i)) out.push_back(to_monitor(monitor));
  return out;
}

}  // namespace tolva::platform::gtk
