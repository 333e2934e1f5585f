// The GTK shell's windows, their operations and the main thread's event queue.
#include "platform/linux/gtk_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "lib/window_labels.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/svg_icon.h"
#include "platform/linux/wayland_session.h"

namespace tolva::platform::gtk {

namespace {

GdkWindowEdge to_gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// ---- signal handlers --------------------------------------------------------------

void on_destroy(GtkWidget*, gpointer data) {
  // A window closed by other means is created again on demand (create_window drops
  // the stale record then).
  auto* window = static_cast<GtkApp::Window*>(data);
  window->destroyed = true;
  forget_still_timer(*window);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (!window->hide_on_close) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  window->last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;  // the page still gets the press
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  const char* name = gdk_keyval_name(event->keyval);
  if (name) window->owner->pages->on_key(window->label, name);
  return FALSE;  // the page still gets the key
}

// A window asks for attention until the user comes to it.
gboolean on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (event->width != window->width || event->height != window->height) {
    window->width = event->width;
    window->height = event->height;
    window->owner->pages->on_resized(window->label, event->width, event->height);
  }
  return FALSE;
}

gboolean drain_queue(gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(impl->queue_mutex);
      if (impl->queue.empty()) return G_SOURCE_REMOVE;
      task = std::move(impl->queue.front());
      impl->queue.pop_front();
    }
    task();
  }
}

// A polite termination ends the event loop like quitting from the app, so the web
// views get to write out what the pages stored (a killed process loses recent writes).
gboolean on_terminate_signal(gpointer data) {
  log_target("tolva_lib")->info("quitting on a termination signal");
  static_cast<GtkApp*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

// Both windows carry the icon built into the executable, so they have it before (and
// without) an install that puts it in the icon theme.
void use_embedded_window_icon(PageHost& pages) {
  static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  auto svg = pages.serve_asset(kAppIconAsset);
  auto set = svg ? set_default_window_icon(svg->body, kSizes) : Result<void>(Error{svg.error()});
  if (!set) log_target("tolva_lib")->warn("The windows have no icon: {}", set.error());
}

}  // namespace

// ---- GtkApp -----------------------------------------------------------------------

GtkApp::GtkApp(int* argc, char*** argv) : impl_(std::make_unique<Impl>()) {
  for (int i = 1; i < *argc; ++i)
    if (std::strcmp((*argv)[i], "--automation") == 0) impl_->automation = true;
  // On Wayland the windows are native Wayland ones, not XWayland: GDK then reports the
  // monitors in the compositor's own layout and scale (the portal's screenshot uses the
  // same), windows stay sharp on scaled monitors, and no X server is needed at all.
  gdk_set_allowed_backends(is_wayland_session() ? "wayland,x11" : "x11");
  gtk_init(argc, argv);
  g_set_application_name(kProductName);
  g_set_prgname(kAppIdentifier);
  log_target("tolva_lib")->debug("toolkit ready");
}

GtkApp::~GtkApp() = default;

bool GtkApp::automation() const {
  return impl_->automation;
}

void GtkApp::start(PageHost& pages) {
  impl_->pages = &pages;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_terminate_signal, this);
  use_embedded_window_icon(pages);
  start_web_context(*impl_);
}

Result<void> GtkApp::create_window(const WindowSpec& spec) {
  if (auto room = free_window_label(impl_->windows, spec.label); !room) return room;
  auto window = std::make_unique<Window>();
  window->owner = impl_.get();
  window->label = spec.label;
  window->hide_on_close = spec.hide_on_close;
  window->covers_monitor = spec.covers_monitor;
  attach_page(*impl_, *window, spec);

  auto* toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->toplevel = toplevel;
  gtk_window_set_title(toplevel, spec.title.c_str());
  gtk_window_set_default_size(toplevel, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(toplevel, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(toplevel, spec.decorated);
  gtk_window_set_resizable(toplevel, spec.resizable);
  gtk_window_set_keep_above(toplevel, spec.keep_above);
  gtk_window_set_skip_taskbar_hint(toplevel, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(toplevel, spec.skip_taskbar);
  if (spec.centered) gtk_window_set_position(toplevel, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(window->view));
  if (spec.can_show_still) enable_still(*window);

  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), window.get());
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), window.get());
  g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key_press), window.get());
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window.get());

  load_page(*impl_, *window, spec);
  gtk_widget_show(GTK_WIDGET(window->view));
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  if (spec.visible) gtk_window_present(toplevel);

  impl_->windows.emplace(spec.label, std::move(window));
  return {};
}

int GtkApp::run() {
  gtk_main();
  return impl_->exit_code;
}

void GtkApp::exit(int code) {
  impl_->exit_code = code;
  gtk_main_quit();
}

void GtkApp::post(std::function<void()> task) {
  bool schedule;
  {
    std::lock_guard lock(impl_->queue_mutex);
    schedule = impl_->queue.empty();
    impl_->queue.push_back(std::move(task));
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, impl_.get(), nullptr);
}

// ---- window operations --------------------------------------------------------------

namespace {

Result<void> no_window(const std::string& label) {
  return fail("There is no window labelled \"" + label + "\".");
}

// Runs a GTK window call on the labelled window.
Result<void> on_toplevel(const GtkApp::Impl& impl, const std::string& label, void (*op)(GtkWindow*)) {
  auto* window = impl.find(label);
  if (!window) return no_window(label);
  op(window->toplevel);
  return {};
}

void show_window(GtkWindow* w) {
  gtk_widget_show(GTK_WIDGET(w));
}
void hide_window(GtkWindow* w) {
  gtk_widget_hide(GTK_WIDGET(w));
}
void toggle_maximized(GtkWindow* w) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}
// A current X server time counts as user activity, so the window manager's focus
// stealing prevention lets the window take the focus.
void present_now(GtkWindow* w) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    gtk_window_present_with_time(w, gdk_x11_get_server_time(gdk_window));
  else
    gtk_window_present(w);
}
// X11's attention request; cleared when the window gets the focus.
void urgent(GtkWindow* w) {
  gtk_window_set_urgency_hint(w, TRUE);
}
// X11 window managers honour the position a client asks for; Wayland compositors place
// windows themselves.
bool places_windows(GtkWindow* w) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w)));
}
// Full screen on the monitor under the middle of the rectangle (logical pixels).
Result<void> fill_monitor(GtkWindow* w, double x, double y, double width, double height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  const int cx = static_cast<int>(std::lround(x + width / 2));
  const int cy = static_cast<int>(std::lround(y + height / 2));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (cx >= area.x && cy >= area.y && cx < area.x + area.width && cy < area.y + area.height) {
      // A fixed size would keep the window from taking the monitor's.
      gtk_window_set_resizable(w, TRUE);
      gtk_widget_set_size_request(GTK_WIDGET(w), -1, -1);
      gtk_window_resize(w, area.width, area.height);
      gtk_window_fullscreen_on_monitor(w, gtk_window_get_screen(w), i);
      return {};
    }
  }
  return fail("No monitor lies under the window's place.");
}
// Same as the user's close request: goes through delete-event.
void close_window(GtkWindow* w) {
  gtk_window_close(w);
}

}  // namespace

bool GtkApp::has_window(const std::string& label) const {
  return impl_->find(label) != nullptr;
}
Result<void> GtkApp::show(const std::string& label) {
  return on_toplevel(*impl_, label, show_window);
}
Result<void> GtkApp::hide(const std::string& label) {
  return on_toplevel(*impl_, label, hide_window);
}
Result<void> GtkApp::focus(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  present_now(window->toplevel);
  // Keys go to the page, not just the toplevel.
  gtk_widget_grab_focus(GTK_WIDGET(window->view));
  return {};
}
Result<void> GtkApp::minimize(const std::string& label) {
  return on_toplevel(*impl_, label, gtk_window_iconify);
}
Result<void> GtkApp::unminimize(const std::string& label) {
  return on_toplevel(*impl_, label, gtk_window_deiconify);
}
Result<void> GtkApp::toggle_maximize(const std::string& label) {
  return on_toplevel(*impl_, label, toggle_maximized);
}
Result<void> GtkApp::request_close(const std::string& label) {
  return on_toplevel(*impl_, label, close_window);
}
Result<void> GtkApp::request_attention(const std::string& label) {
  return on_toplevel(*impl_, label, urgent);
}

Result<bool> GtkApp::is_visible(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window->toplevel)));
}

Result<void> GtkApp::set_always_on_top(const std::string& label, bool on_top) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  gtk_window_set_keep_above(window->toplevel, on_top);
  return {};
}

Result<void> GtkApp::place(const std::string& label, double x, double y, double width, double height) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (window->covers_monitor && !places_windows(window->toplevel))
    return fill_monitor(window->toplevel, x, y, width, height);
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  gtk_widget_set_size_request(GTK_WIDGET(window->toplevel), w, h);
  gtk_window_resize(window->toplevel, w, h);
  gtk_window_move(window->toplevel, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return {};
}

Result<void> GtkApp::set_excluded_from_capture(const std::string& label, bool) {
  // X11 cannot keep a window out of other clients' grabs; the capture sequence hides
  // our windows before it grabs instead.
  if (!impl_->find(label)) return no_window(label);
  return {};
}

Result<bool> GtkApp::is_maximized(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  return static_cast<bool>(gtk_window_is_maximized(window->toplevel));
}

Result<void> GtkApp::start_drag(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->last_press) return fail("The window can only be dragged while a mouse button is down.");
  const auto& press = window->last_press->button;
  gtk_window_begin_move_drag(window->toplevel, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return {};
}

Result<void> GtkApp::start_resize_drag(const std::string& label, ResizeEdge edge) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->last_press) return fail("The window can only be resized while a mouse button is down.");
  const auto& press = window->last_press->button;
  gtk_window_begin_resize_drag(window->toplevel, to_gdk_edge(edge), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  return {};
}

void GtkApp::run_script(const std::string& label, const std::string& script) {
  Window* window = impl_->find(label);
  if (!window) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::reload_page(const std::string& label) {
  if (Window* window = impl_->find(label)) gtk::reload_page(*impl_, *window);
}

}  // namespace tolva::platform::gtk
