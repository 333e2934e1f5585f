#include "platform/linux/gtk_app.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/webkit_downloads.h"

namespace tolva::platform::gtk {

namespace {

constexpr const char* kMessageHandler = "tolva";
constexpr const char* kOrigin = "tolva://localhost/";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GdkEventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

struct GCharFree {
  void operator()(char* text) const { g_free(text); }
};

// One pending answer to a page's bridge message. Answers with an error if it is dropped
// unanswered, so a page call never hangs.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_) send(R"({"err":"The host dropped this call without answering."})");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& json_text) {
    if (!reply_) return;
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_.get(), json_text.c_str()));
    if (value)
      webkit_script_message_reply_return_value(reply_, value.get());
    else
      webkit_script_message_reply_return_error_message(reply_, "The host sent an unreadable answer.");
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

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

}  // namespace

struct GtkApp::Window {
  GtkApp::Impl* owner = nullptr;
  std::string label;
  bool hide_on_close = false;
  GtkWindow* toplevel = nullptr;  // owned by GTK's toplevel list
  WebKitWebView* view = nullptr;  // owned by its toplevel
  GObjectPtr<WebKitUserContentManager> content;
  std::unique_ptr<GdkEvent, GdkEventFree> last_press;
  int width = 0;
  int height = 0;
  bool destroyed = false;
  std::string deferred_uri;  // loaded once the main page has finished loading
  bool can_show_still = false;
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> still_picture{nullptr, cairo_surface_destroy};
  guint still_timeout = 0;
  int still_width = 0;  // the picture's own size, in pixels
  int still_height = 0;
};

struct GtkApp::Impl {
  ShellOptions options;
  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> extra_automation_windows;
  int exit_code = 0;
  bool main_loaded = false;
  bool automation_gave_main = false;

  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() || it->second->destroyed ? nullptr : it->second.get();
  }

  WebKitWebView* new_view(WebKitUserContentManager* content, bool composited = false) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Software drawing: faster to start and much lighter than a GL compositor, except
    // where a window asks for compositing.
    webkit_settings_set_hardware_acceleration_policy(
        settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (g_getenv("TOLVA_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GdkRGBA background{0.043, 0.043, 0.059, 1.0};
    webkit_web_view_set_background_color(view, &background);
    return view;
  }
};

// ---- signal handlers --------------------------------------------------------------

static void serve_uri(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  auto served = impl->options.serve_asset(webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto& asset = served.value();
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.body.size())));
  auto mime = asset.mime_type.substr(0, asset.mime_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.mime_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", impl->options.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only our own pages may call the host.
  const char* uri = webkit_web_view_get_uri(window->view);
  if (!uri || !g_str_has_prefix(uri, kOrigin)) {
    pending->send(R"({"err":"Commands are only accepted from the application's own pages."})");
    return TRUE;
  }
  std::string message = "null";
  if (!jsc_value_is_undefined(value)) {
    std::unique_ptr<char, GCharFree> json(jsc_value_to_json(value, 0));
    if (json) message = json.get();
  }
  window->owner->options.on_message(window->label, message,
                                    [pending](const std::string& reply_json) { pending->send(reply_json); });
  return TRUE;
}

static void on_destroy(GtkWidget*, gpointer data) {
  // A window closed by other means is created again on demand (create_window drops
  // the stale record then).
  auto* window = static_cast<GtkApp::Window*>(data);
  window->destroyed = true;
  if (window->still_timeout) g_source_remove(window->still_timeout);
  window->still_timeout = 0;
}

static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (!window->hide_on_close) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

static void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  gtk_window_close(window->toplevel);
}

static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  window->last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;  // the page still gets the press
}

static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  const char* name = gdk_keyval_name(event->keyval);
  if (name && window->owner->options.on_key) window->owner->options.on_key(window->label, name);
  return FALSE;  // the page still gets the key
}

static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (event->width != window->width || event->height != window->height) {
    window->width = event->width;
    window->height = event->height;
    if (window->owner->options.on_resized)
      window->owner->options.on_resized(window->label, event->width, event->height);
  }
  return FALSE;
}

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link offering a file the page made (history's screenshot) downloads it, never shows it.
  if (is_own_blob_address(uri, kOrigin)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // The windows only ever show our own pages; outside links go to the default browser.
  if (!uri || (!g_str_has_prefix(uri, kOrigin) && g_strcmp0(uri, "about:blank") != 0)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  log_target("tolva_lib")->debug("{} page load event {}", window->label, static_cast<int>(event));
  auto* impl = window->owner;
  if (event != WEBKIT_LOAD_FINISHED || window->label != kMainWindow || impl->main_loaded) return;
  impl->main_loaded = true;
  if (impl->options.on_main_page_loaded) impl->options.on_main_page_loaded();
  for (auto& [label, other] : impl->windows)
    if (!other->deferred_uri.empty()) {
      webkit_web_view_load_uri(other->view, other->deferred_uri.c_str());
      other->deferred_uri.clear();
    }
}

// ---- still picture over the page ----------------------------------------------------

static gboolean draw_still(GtkWidget* widget, cairo_t* cr, gpointer data) {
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
static void set_x_background(GtkApp::Window* window, cairo_surface_t* picture) {
  if (window->destroyed) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->toplevel));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  const bool usable = picture && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_XLIB;
  XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                             usable ? cairo_xlib_surface_get_drawable(picture) : None);
}

static void drop_still(GtkApp::Window* window) {
  if (window->still_timeout) g_source_remove(window->still_timeout);
  window->still_timeout = 0;
  if (window->still_picture) set_x_background(window, nullptr);
  if (window->still_picture && !window->destroyed) gtk_widget_queue_draw(GTK_WIDGET(window->view));
  window->still_picture.reset();
}

static gboolean still_timed_out(gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  window->still_timeout = 0;
  log_target("tolva_lib")->warn("{} page did not confirm its frame; showing it anyway", window->label);
  drop_still(window);
  return G_SOURCE_REMOVE;
}

// A page that never confirms its frame must not stay hidden under the still for good.
static gboolean on_map_with_still(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  if (window->still_picture && !window->still_timeout)
    window->still_timeout = g_timeout_add(2000, still_timed_out, window);
  return FALSE;
}

static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  if (!impl->automation_gave_main) {
    impl->automation_gave_main = true;
    if (auto* main = impl->find(kMainWindow)) return main->view;
  }
  // A window the driver asked for: a plain view with no bridge.
  auto window = std::make_unique<GtkApp::Window>();
  window->owner = impl;
  window->label = "automation";
  window->content.reset(webkit_user_content_manager_new());
  window->view = impl->new_view(window->content.get());
  window->toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window->toplevel, 800, 600);
  gtk_container_add(GTK_CONTAINER(window->toplevel), GTK_WIDGET(window->view));
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
  gtk_widget_show_all(GTK_WIDGET(window->toplevel));
  auto* view = window->view;
  impl->extra_automation_windows.push_back(std::move(window));
  return view;
}

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

static gboolean drain_queue(gpointer data) {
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

// ---- GtkApp -----------------------------------------------------------------------

GtkApp::GtkApp(int* argc, char*** argv) : impl_(std::make_unique<Impl>()) {
  gdk_set_allowed_backends("x11");
  gtk_init(argc, argv);
  g_set_application_name(kProductName);
  g_set_prgname(kAppIdentifier);
}

GtkApp::~GtkApp() = default;

// A polite termination ends the event loop like quitting from the app, so the web
// views get to write out what the pages stored (a killed process loses recent writes).
static gboolean on_terminate_signal(gpointer data) {
  log_target("tolva_lib")->info("quitting on a termination signal");
  static_cast<GtkApp*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkApp::start(ShellOptions options) {
  impl_->options = std::move(options);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_terminate_signal, this);
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + kAppIdentifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + kAppIdentifier;
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  impl_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  auto* ctx = impl_->context.get();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, serve_uri, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  save_downloads_to_user_folder(ctx);
  if (impl_->options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
}

Result<void> GtkApp::create_window(const WindowSpec& spec) {
  if (auto it = impl_->windows.find(spec.label); it != impl_->windows.end()) {
    if (!it->second->destroyed) return fail("A window labelled \"" + spec.label + "\" already exists.");
    impl_->windows.erase(it);
  }
  auto window = std::make_unique<Window>();
  window->owner = impl_.get();
  window->label = spec.label;
  window->hide_on_close = spec.hide_on_close;

  window->content.reset(webkit_user_content_manager_new());
  auto config = impl_->options.config_script(spec.label);
  WebKitUserScript* script = webkit_user_script_new(config.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(), kMessageHandler,
                                                                         nullptr);
  g_signal_connect(window->content.get(), "script-message-with-reply-received::tolva", G_CALLBACK(on_script_message),
                   window.get());

  window->view = impl_->new_view(window->content.get(), spec.composited);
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
  if (spec.can_show_still) {
    // Painted over the page's own drawing rather than as a covering widget: the page
    // must keep being drawn, or the web view stops producing frames.
    window->can_show_still = true;
    g_signal_connect_after(window->view, "draw", G_CALLBACK(draw_still), window.get());
    g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map_with_still), window.get());
  }

  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), window.get());
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), window.get());
  g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key_press), window.get());
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window.get());
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());

  const std::string uri = std::string(kOrigin) + "index.html" + spec.fragment;
  // Other windows' pages wait for the main page, so they do not slow down the first draw.
  if (spec.label == kMainWindow || impl_->main_loaded)
    webkit_web_view_load_uri(window->view, uri.c_str());
  else
    window->deferred_uri = uri;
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
void urgent(GtkWindow* w) { gtk_window_set_urgency_hint(w, TRUE); }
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
Result<void> GtkApp::maximize(const std::string& label) {
  return on_toplevel(*impl_, label, gtk_window_maximize);
}
Result<void> GtkApp::unmaximize(const std::string& label) {
  return on_toplevel(*impl_, label, gtk_window_unmaximize);
}
Result<void> GtkApp::toggle_maximize(const std::string& label) {
  return on_toplevel(*impl_, label, toggle_maximized);
}
Result<void> GtkApp::request_close(const std::string& label) {
  return on_toplevel(*impl_, label, close_window);
}

Result<void> GtkApp::request_attention(const std::string& label) { return on_toplevel(*impl_, label, urgent); }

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

namespace {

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

Result<GdkDisplay*> default_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("There is no display.");
  return display;
}

}  // namespace

Result<Point> GtkApp::cursor_position() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  GdkSeat* seat = gdk_display_get_default_seat(*display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("There is no pointer device.");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*display, x, y);
  const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  return Point{x * scale, y * scale};
}

Result<std::optional<Monitor>> GtkApp::monitor_at(Point physical) const {
  auto monitors = available_monitors();
  if (!monitors) return Error{monitors.error()};
  for (const auto& m : *monitors) {
    if (physical.x >= m.x && physical.y >= m.y && physical.x < m.x + static_cast<std::int64_t>(m.width) &&
        physical.y < m.y + static_cast<std::int64_t>(m.height))
      return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> GtkApp::current_monitor(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->toplevel));
  if (!gdk_window) return std::optional<Monitor>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::optional<Monitor>> GtkApp::primary_monitor() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*display);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(to_monitor(monitor));
}

Result<std::vector<Monitor>> GtkApp::available_monitors() const {
  auto display = default_display();
  if (!display) return Error{display.error()};
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(*display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(*display, i)) out.push_back(to_monitor(monitor));
  return out;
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

Result<void> GtkApp::show_still(const std::string& label, const CapturedFrame& frame, double shade) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->can_show_still) return fail("The window \"" + label + "\" cannot show a still picture.");
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  if (width <= 0 || height <= 0 || frame.pixels.size() < static_cast<std::size_t>(width) * height * 4)
    return fail("The still picture is empty or truncated.");
  drop_still(window);
  // Cairo's RGB24 is BGRX in memory on little-endian machines: the grabber's own layout.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> picture(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) return fail("No memory for the still picture.");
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
  // Handed to the display server now, while the window is still hidden, so drawing it
  // when the window maps is a copy within the server.
  gtk_widget_realize(GTK_WIDGET(window->toplevel));
  if (GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window->toplevel))) {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> uploaded(
        gdk_window_create_similar_surface(target, CAIRO_CONTENT_COLOR, width, height), cairo_surface_destroy);
    if (cairo_surface_status(uploaded.get()) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(uploaded.get());
      cairo_set_source_surface(cr, picture.get(), 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
      picture = std::move(uploaded);
    }
  }
  if (shade > 0) {
    cairo_t* cr = cairo_create(picture.get());
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(shade, 1.0));
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture.get());
  }
  window->still_picture = std::move(picture);
  window->still_width = width;
  window->still_height = height;
  set_x_background(window, window->still_picture.get());
  gtk_widget_queue_draw(GTK_WIDGET(window->view));
  if (gtk_widget_get_mapped(GTK_WIDGET(window->toplevel)))
    window->still_timeout = g_timeout_add(2000, still_timed_out, window);
  return {};
}

Result<void> GtkApp::reveal_page(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  drop_still(window);
  return {};
}

void GtkApp::run_script(const std::string& label, const std::string& script) {
  Window* window = impl_->find(label);
  if (!window) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tolva::platform::gtk
