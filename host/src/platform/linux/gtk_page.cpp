// The pages of the GTK shell: the web context and its asset scheme, the bridge between
// a page and the application, the navigation policy and WebDriver automation.
#include <libsoup/soup.h>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/webkit_downloads.h"

namespace tolva::platform::gtk {

namespace {

constexpr const char* kMessageHandler = "tolva";
constexpr const char* kOrigin = "tolva://localhost/";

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

// The label of the window showing `view`, for the log.
std::string label_of(const GtkApp::Impl& impl, WebKitWebView* view) {
  for (const auto& [label, window] : impl.windows)
    if (window->view == view) return label;
  return "other";
}

void serve_uri(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  log_target("tolva_lib")
      ->debug("serving {} to the {} page", path ? path : "",
              label_of(*impl, webkit_uri_scheme_request_get_web_view(request)));
  auto served = impl->pages->serve_asset(path ? path : "");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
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
  const std::string policy = impl->pages->content_security_policy();
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.mime_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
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
    GCharPtr json(jsc_value_to_json(value, 0));
    if (json) message = json.get();
  }
  window->owner->pages->on_message(window->label, message,
                                   [pending](const std::string& reply_json) { pending->send(reply_json); });
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  gtk_window_close(window->toplevel);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkApp::Window*>(data);
  log_target("tolva_lib")->debug("{} page load event {}", window->label, static_cast<int>(event));
  auto* impl = window->owner;
  if (event != WEBKIT_LOAD_FINISHED || !window->first_to_load || impl->first_page_loaded) return;
  impl->first_page_loaded = true;
  impl->pages->on_first_page_loaded();
  for (auto& [label, other] : impl->windows)
    if (!other->deferred_uri.empty()) {
      webkit_web_view_load_uri(other->view, other->deferred_uri.c_str());
      other->deferred_uri.clear();
    }
}

// A live window's view that a new page can share its web process with, if any.
WebKitWebView* page_to_share_with(const GtkApp::Impl& impl) {
  for (const auto& [label, window] : impl.windows)
    if (!window->destroyed && window->view) return window->view;
  return nullptr;
}

// `related`: a view whose web process the new view joins (one process serves every
// window's page: each one more costs tens of megabytes). Its content manager and
// settings stay the view's own.
WebKitWebView* new_view(GtkApp::Impl& impl, WebKitUserContentManager* content, bool composited,
                        WebKitWebView* related = nullptr) {
  // A related view takes its web context and automation from the view it joins; naming
  // them again is refused with a warning.
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(), "user-content-manager", content,
                             "is-controlled-by-automation", impl.automation ? TRUE : FALSE, nullptr));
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

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  // The driver's first window is the one whose page loads first.
  if (!impl->automation_gave_first) {
    impl->automation_gave_first = true;
    for (auto& [label, window] : impl->windows)
      if (window->first_to_load && !window->destroyed) return window->view;
  }
  // A window the driver asked for: a plain view with no bridge.
  auto window = std::make_unique<GtkApp::Window>();
  window->owner = impl;
  window->label = "automation";
  window->content.reset(webkit_user_content_manager_new());
  window->view = new_view(*impl, window->content.get(), false);
  window->toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window->toplevel, 800, 600);
  gtk_container_add(GTK_CONTAINER(window->toplevel), GTK_WIDGET(window->view));
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
  gtk_widget_show_all(GTK_WIDGET(window->toplevel));
  auto* view = window->view;
  impl->extra_automation_windows.push_back(std::move(window));
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void start_web_context(GtkApp::Impl& impl) {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + kAppIdentifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + kAppIdentifier;
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  impl.context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  auto* ctx = impl.context.get();
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, serve_uri, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  save_downloads_to_user_folder(ctx);
  if (impl.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
}

namespace {

// The configuration script the window's next document runs before its own scripts.
void install_config_script(GtkApp::Impl& impl, GtkApp::Window& window) {
  webkit_user_content_manager_remove_all_scripts(window.content.get());
  auto config = impl.pages->config_script(window.label);
  WebKitUserScript* script = webkit_user_script_new(config.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content.get(), script);
  webkit_user_script_unref(script);
}

}  // namespace

void attach_page(GtkApp::Impl& impl, GtkApp::Window& window, const WindowSpec& spec) {
  window.content.reset(webkit_user_content_manager_new());
  install_config_script(impl, window);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content.get(), kMessageHandler,
                                                                         nullptr);
  g_signal_connect(window.content.get(), "script-message-with-reply-received::tolva", G_CALLBACK(on_script_message),
                   &window);
  window.view = new_view(impl, window.content.get(), spec.composited, page_to_share_with(impl));
  g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), &window);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

void reload_page(GtkApp::Impl& impl, GtkApp::Window& window) {
  // Scripts reach the web process before the reload does, so the new document runs the
  // new configuration; a page still waiting for its first load gets it then.
  install_config_script(impl, window);
  if (window.deferred_uri.empty()) webkit_web_view_reload(window.view);
}

void load_page(GtkApp::Impl& impl, GtkApp::Window& window, const WindowSpec& spec) {
  const std::string uri = std::string(kOrigin) + spec.page + spec.fragment;
  window.first_to_load = spec.first_to_load;
  if (spec.first_to_load) impl.first_page_expected = true;
  // Other windows' pages wait for the first page, so they do not slow down its first draw.
  if (spec.first_to_load || !impl.first_page_expected || impl.first_page_loaded)
    webkit_web_view_load_uri(window.view, uri.c_str());
  else
    window.deferred_uri = uri;
}

}  // namespace tolva::platform::gtk
