// A still picture drawn over a window's page until the page has drawn its own frame, or
// until the user acts on the window: from the first pointer move the page is what the
// user sees, so a drag is never hidden under the still.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

#include "lib/logging.h"
#include "platform/linux/gtk_window.h"

namespace tolva::platform::gtk {

namespace {

gboolean draw_still(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  cairo_surface_t* picture = window->still_picture.get();
  if (!picture || window->still_width <= 0 || window->still_height <= 0) return FALSE;
  cairo_scale(cr, static_cast<double>(gtk_widget_get_allocated_width(widget)) / window->still_width,
              static_cast<double>(gtk_widget_get_allocated_height(widget)) / window->still_height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

// The X server fills a window with its background the moment it maps, before any client
// draws: with the still as background the frozen frame is there at once.
void set_x_background(GtkApp::Window* window, cairo_surface_t* picture) {
  if (window->destroyed) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->toplevel));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  const bool usable = picture && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_XLIB;
  XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                             usable ? cairo_xlib_surface_get_drawable(picture) : None);
}

// GDK resets the X window's background when it maps the window: set it again right
// behind the map request and have the server paint it, in the same batch of requests.
void on_mapped_with_still(GtkWidget* widget, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (!window->still_picture) return;
  set_x_background(window, window->still_picture.get());
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    XClearWindow(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window));
}

double ms_since_map(const GtkApp::Window* window) {
  return window->still_mapped_at ? static_cast<double>(g_get_monotonic_time() - window->still_mapped_at) / 1000.0 : 0.0;
}

void drop_still(GtkApp::Window* window) {
  forget_still_timer(*window);
  window->still_mapped_at = 0;
  if (window->still_picture) set_x_background(window, nullptr);
  if (window->still_picture && !window->destroyed) gtk_widget_queue_draw(GTK_WIDGET(window->view));
  window->still_picture.reset();
}

gboolean still_timed_out(gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  window->still_timeout = 0;
  log_target("tolva_lib")->warn("{} page did not confirm its frame; showing it anyway", window->label);
  drop_still(window);
  return G_SOURCE_REMOVE;
}

// A page that never confirms its frame must not stay hidden under the still for good.
gboolean on_map_with_still(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (!window->still_picture) return FALSE;
  window->still_mapped_at = g_get_monotonic_time();
  if (!window->still_timeout) window->still_timeout = g_timeout_add(2000, still_timed_out, window);
  return FALSE;
}

// The user's first move or press on a shown window hands it to the page, confirmed or
// not: the page has had the frame since before the window mapped, and only the page
// draws the selection.
gboolean on_pointer_with_still(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (!window->still_picture || !gtk_widget_get_mapped(GTK_WIDGET(window->toplevel))) return FALSE;
  log_target("tolva_lib")
      ->debug("{} page shown on pointer input {:.0f} ms after mapping", window->label, ms_since_map(window));
  drop_still(window);
  return FALSE;  // the page still gets the event
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

// The grabber's copy of the frame, still in the display server, as a surface the window
// can draw; none when it cannot be used with this window (another depth, not X11).
SurfacePtr server_copy_surface(GdkWindow* target, const CapturedFrame& frame) {
  SurfacePtr none(nullptr, cairo_surface_destroy);
  if (!frame.server_copy || !GDK_IS_X11_WINDOW(target)) return none;
  GdkVisual* visual = gdk_window_get_visual(target);
  if (!visual || gdk_visual_get_depth(visual) != frame.server_copy->depth) return none;
  SurfacePtr surface(cairo_xlib_surface_create(GDK_WINDOW_XDISPLAY(target), frame.server_copy->pixmap,
                                               gdk_x11_visual_get_xvisual(visual), static_cast<int>(frame.width),
                                               static_cast<int>(frame.height)),
                     cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return none;
  return surface;
}

// The picture as the display server's own surface, shaded; null when there is no memory.
SurfacePtr server_picture(GdkWindow* target, cairo_surface_t* source, int width, int height, double shade) {
  SurfacePtr uploaded(gdk_window_create_similar_surface(target, CAIRO_CONTENT_COLOR, width, height),
                      cairo_surface_destroy);
  if (cairo_surface_status(uploaded.get()) != CAIRO_STATUS_SUCCESS) return SurfacePtr(nullptr, cairo_surface_destroy);
  cairo_t* cr = cairo_create(uploaded.get());
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  if (shade > 0) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(shade, 1.0));
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(uploaded.get());
  return uploaded;
}

Result<void> no_window(const std::string& label) {
  return fail("There is no window labelled \"" + label + "\".");
}

}  // namespace

void enable_still(GtkApp::Window& window) {
  // Painted over the page's own drawing rather than as a covering widget: the page
  // must keep being drawn, or the web view stops producing frames.
  window.can_show_still = true;
  g_signal_connect_after(window.view, "draw", G_CALLBACK(draw_still), &window);
  g_signal_connect(window.toplevel, "map-event", G_CALLBACK(on_map_with_still), &window);
  g_signal_connect_after(window.toplevel, "map", G_CALLBACK(on_mapped_with_still), &window);
  gtk_widget_add_events(GTK_WIDGET(window.view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window.view, "motion-notify-event", G_CALLBACK(on_pointer_with_still), &window);
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_pointer_with_still), &window);
}

void forget_still_timer(GtkApp::Window& window) {
  if (window.still_timeout) g_source_remove(window.still_timeout);
  window.still_timeout = 0;
}

namespace {

// The frame's pixels in a client-side surface.
SurfacePtr client_picture(const CapturedFrame& frame) {
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  // Cairo's RGB24 is BGRX in memory on little-endian machines: the grabber's own layout.
  SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) return SurfacePtr(nullptr, cairo_surface_destroy);
  unsigned char* out = cairo_image_surface_get_data(picture.get());
  const int stride = cairo_image_surface_get_stride(picture.get());
  const std::uint8_t* in = frame.pixels.data();
  for (int y = 0; y < height; ++y) {
    auto* row = out + static_cast<std::size_t>(y) * stride;
    const auto* src = in + static_cast<std::size_t>(y) * width * 4;
    if (frame.format == PixelFormat::BGRA) {
      std::memcpy(row, src, static_cast<std::size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; ++x) {
        row[x * 4 + 0] = src[x * 4 + 2];
        row[x * 4 + 1] = src[x * 4 + 1];
        row[x * 4 + 2] = src[x * 4 + 0];
        row[x * 4 + 3] = 0xff;
      }
    }
  }
  cairo_surface_mark_dirty(picture.get());
  return picture;
}

}  // namespace

Result<void> GtkApp::show_still(const std::string& label, const CapturedFrame& frame, double shade) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->can_show_still) return fail("The window \"" + label + "\" cannot show a still picture.");
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  if (width <= 0 || height <= 0 || frame.pixels.size() < static_cast<std::size_t>(width) * height * 4)
    return fail("The still picture is empty or truncated.");
  drop_still(window);
  // Made in the display server now, while the window is still hidden, so drawing it when
  // the window maps is a copy within the server.
  gtk_widget_realize(GTK_WIDGET(window->toplevel));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window->toplevel));
  if (!target) return fail("The window \"" + label + "\" has no surface for a still picture.");
  SurfacePtr picture(nullptr, cairo_surface_destroy);
  if (SurfacePtr copy = server_copy_surface(target, frame)) {
    picture = server_picture(target, copy.get(), width, height, shade);
    // The grabber reuses its copy for the next capture: ours must be made before then.
    cairo_surface_finish(copy.get());
    gdk_display_sync(gdk_window_get_display(target));
  }
  if (!picture) {
    SurfacePtr pixels = client_picture(frame);
    if (!pixels) return fail("No memory for the still picture.");
    picture = server_picture(target, pixels.get(), width, height, shade);
    if (!picture) return fail("No memory for the still picture.");
  }
  window->still_picture = std::move(picture);
  window->still_width = width;
  window->still_height = height;
  set_x_background(window, window->still_picture.get());
  gtk_widget_queue_draw(GTK_WIDGET(window->view));
  if (gtk_widget_get_mapped(GTK_WIDGET(window->toplevel))) {
    window->still_mapped_at = g_get_monotonic_time();
    window->still_timeout = g_timeout_add(2000, still_timed_out, window);
  }
  return {};
}

Result<void> GtkApp::reveal_page(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (window->still_picture)
    log_target("tolva_lib")->debug("{} page confirmed its frame {:.0f} ms after mapping", label, ms_since_map(window));
  drop_still(window);
  return {};
}

}  // namespace tolva::platform::gtk
