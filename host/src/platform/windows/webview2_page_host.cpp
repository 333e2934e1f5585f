#include "platform/windows/webview2_page_host.h"

#include <shlwapi.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "lib/logging.h"
#include "platform/windows/com_support.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/webview2_downloads.h"
#include "platform/windows/webview2_environment.h"
#include "platform/windows/webview2_protocol.h"
#include "platform/windows/win32_shell_text.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

#if TOLVA_HAVE_WEBVIEW2

namespace {

constexpr const char* kLog = "tolva_lib";

// ---- the pages ------------------------------------------------------------------------

struct Page {
  std::string label;
  WindowSpec spec;
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  RECT bounds{};
  std::vector<std::string> waiting_scripts;  // run once the view exists, in call order
  bool navigation_deferred = false;
  bool navigated = false;
  std::wstring startup_script_id;  // the start-up script in place, to replace on a reload
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  Host(PageHost& pages, DesktopShell& shell, std::shared_ptr<WebView2Loader> loader, std::filesystem::path data)
      : pages_(pages), shell_(shell), loader_(std::move(loader)), data_folder_(std::move(data)) {}

  ~Host() {
    for (auto& [label, page] : windows_)
      if (page.controller) page.controller->Close();
  }

  void start();
  void attach(HWND hwnd, const WindowSpec& spec);
  void resized(const std::string& label, int width, int height);
  void focus(const std::string& label);
  void run_script(const std::string& label, const std::string& script);
  void reload(const std::string& label);
  void detach(const std::string& label);
  void send_reply(const std::string& label, std::uint64_t id, const std::string& reply_json);

 private:
  Page* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  void fail_start(const std::string& reason);
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);
  void create_controller(Page& page);
  void on_controller(const std::string& label, HRESULT result, ICoreWebView2Controller* controller);
  void wire_events(Page& page);
  void navigate(Page& page);
  // Puts the page's start-up script in place (replacing an earlier one), then runs `next`.
  void install_startup_script(Page& page, std::function<void(Host&, Page&)> next);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_first_page_loaded();

  PageHost& pages_;
  DesktopShell& shell_;
  std::shared_ptr<WebView2Loader> loader_;
  std::filesystem::path data_folder_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::map<std::string, Page> windows_;
  bool failed_ = false;
  bool first_page_expected_ = false;
  bool first_page_loaded_ = false;
  std::shared_ptr<PageDownloads> downloads_ = std::make_shared<PageDownloads>();
};

// One answer to a page's call. Answers with an error if it is dropped unanswered, so a
// page call never hangs.
class PendingReply {
 public:
  PendingReply(std::weak_ptr<Host> host, std::string label, std::uint64_t id)
      : host_(std::move(host)), label_(std::move(label)), id_(id) {}
  ~PendingReply() {
    if (!sent_) send(R"({"err":"The host dropped this call without answering."})");
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& reply_json) {
    if (sent_) return;
    sent_ = true;
    if (auto host = host_.lock()) host->send_reply(label_, id_, reply_json);
  }

 private:
  std::weak_ptr<Host> host_;
  std::string label_;
  std::uint64_t id_;
  bool sent_ = false;
};

void Host::start() {
  std::error_code ignored;
  std::filesystem::create_directories(data_folder_, ignored);
  auto options = environment_options(to_wide(kBrowserArguments));
  std::weak_ptr<Host> weak = weak_from_this();
  auto done =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          [weak](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto host = weak.lock()) host->on_environment(result, environment);
            return S_OK;
          });
  const HRESULT started = loader_->create_environment(data_folder_.wstring(), options.get(), done.get());
  if (FAILED(started)) fail_start("The web view's browser could not be started (" + hresult_text(started) + ").");
}

void Host::fail_start(const std::string& reason) {
  if (failed_) return;
  failed_ = true;
  log_target(kLog)->error("{}", reason);
  MessageBoxW(nullptr, missing_runtime_message(reason).c_str(), L"Zenlark", MB_OK | MB_ICONERROR);
  shell_.exit(1);
}

void Host::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    fail_start("The web view's browser could not be started (" + hresult_text(result) + ").");
    return;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  for (auto& [label, page] : windows_) create_controller(page);
}

void Host::attach(HWND hwnd, const WindowSpec& spec) {
  Page page;
  page.label = spec.label;
  page.spec = spec;
  page.hwnd = hwnd;
  auto [it, added] = windows_.insert_or_assign(spec.label, std::move(page));
  if (spec.first_to_load) first_page_expected_ = true;
  if (environment_) create_controller(it->second);
}

void Host::create_controller(Page& page) {
  if (page.controller) return;
  std::weak_ptr<Host> weak = weak_from_this();
  auto done =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          [weak, label = page.label](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto host = weak.lock())
              host->on_controller(label, result, controller);
            else if (controller)
              controller->Close();
            return S_OK;
          });
  const HRESULT started = environment_->CreateCoreWebView2Controller(page.hwnd, done.get());
  if (FAILED(started))
    fail_start("The web view of the window \"" + page.label + "\" could not be created (" + hresult_text(started) +
               ").");
}

void Host::on_controller(const std::string& label, HRESULT result, ICoreWebView2Controller* controller) {
  Page* page = find(label);
  if (!page) {
    // The window went while its view was being made.
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    fail_start("The web view of the window \"" + label + "\" could not be created (" + hresult_text(result) + ").");
    return;
  }
  page->controller = ComPtr<ICoreWebView2Controller>::share(controller);
  controller->get_CoreWebView2(page->view.put());
  if (!page->view) {
    fail_start("The web view of the window \"" + label + "\" has no browser.");
    return;
  }
  if (auto colored = page->controller.as<ICoreWebView2Controller2>())
    colored->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 11, 11, 15});
  // Always visible to the browser: a hidden window's page keeps running at full speed.
  controller->put_IsVisible(TRUE);
  RECT client{};
  GetClientRect(page->hwnd, &client);
  page->bounds = client;
  controller->put_Bounds(client);

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(page->view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }
  wire_events(*page);
  for (const auto& script : std::exchange(page->waiting_scripts, {}))
    page->view->ExecuteScript(to_wide(script).c_str(), nullptr);

  // The page loads once its start-up script is in place.
  install_startup_script(*page, [](Host& host, Page& ready) { host.navigate(ready); });
}

void Host::install_startup_script(Page& page, std::function<void(Host&, Page&)> next) {
  if (!page.startup_script_id.empty())
    page.view->RemoveScriptToExecuteOnDocumentCreated(std::exchange(page.startup_script_id, {}).c_str());
  std::weak_ptr<Host> weak = weak_from_this();
  const std::wstring startup = to_wide(bridge_script() + "\n" + pages_.config_script(page.label));
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
      [weak, label = page.label, next = std::move(next)](HRESULT result, LPCWSTR id) {
        auto host = weak.lock();
        Page* page = host ? host->find(label) : nullptr;
        if (!page) return S_OK;
        if (FAILED(result)) {
          host->fail_start("The page of the window \"" + label + "\" could not be prepared (" + hresult_text(result) +
                           ").");
          return S_OK;
        }
        page->startup_script_id = id ? id : L"";
        next(*host, *page);
        return S_OK;
      });
  page.view->AddScriptToExecuteOnDocumentCreated(startup.c_str(), added.get());
}

void Host::reload(const std::string& label) {
  Page* page = find(label);
  // A view still being made asks for its script when it is ready.
  if (!page || !page->view) return;
  install_startup_script(*page, [](Host&, Page& ready) {
    if (ready.navigated) ready.view->Reload();
  });
}

void Host::navigate(Page& page) {
  // Other windows' pages wait for the first page, so they do not slow down its first draw.
  if (!page.spec.first_to_load && first_page_expected_ && !first_page_loaded_) {
    page.navigation_deferred = true;
    return;
  }
  page.navigation_deferred = false;
  page.navigated = true;
  const std::string address = std::string(kPageOrigin) + "index.html" + page.spec.fragment;
  page.view->Navigate(to_wide(address).c_str());
}

void Host::wire_events(Page& page) {
  std::weak_ptr<Host> weak = weak_from_this();
  const std::string label = page.label;
  EventRegistrationToken token{};
  auto& view = page.view;

  view->AddWebResourceRequestedFilter(to_wide(std::string(kPageOrigin) + "*").c_str(),
                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebResourceRequestedEventArgs*>([weak](
                                                                    ICoreWebView2*,
                                                                    ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (auto host = weak.lock()) host->serve(args);
        return S_OK;
      }).get(),
      &token);

  view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                   ICoreWebView2WebMessageReceivedEventArgs*>([weak, label](
                                                                  ICoreWebView2*,
                                                                  ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (auto host = weak.lock()) host->on_message(label, args);
        return S_OK;
      }).get(),
      &token);

  // The windows only ever show our own pages.
  view->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs*>([label](ICoreWebView2*,
                                                                      ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_string(raw);
        if (!is_own_page(uri)) {
          log_target(kLog)->warn("{} page may not navigate away", label);
          args->put_Cancel(TRUE);
        }
        return S_OK;
      }).get(),
      &token);

  view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2NewWindowRequestedEventArgs*>([](ICoreWebView2*,
                                                                 ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // no window is opened
        return S_OK;
      }).get(),
      &token);

  view->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                   ICoreWebView2NavigationCompletedEventArgs*>([weak, label](
                                                                   ICoreWebView2*,
                                                                   ICoreWebView2NavigationCompletedEventArgs*) {
        auto host = weak.lock();
        Page* page = host ? host->find(label) : nullptr;
        if (page && page->spec.first_to_load) host->on_first_page_loaded();
        return S_OK;
      }).get(),
      &token);

  view->add_WindowCloseRequested(
      make_handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>([weak, label](
                                                                                                 ICoreWebView2*,
                                                                                                 IUnknown*) {
        if (auto host = weak.lock()) (void)host->shell_.request_close(label);
        return S_OK;
      }).get(),
      &token);

  // Key presses reach the application before the page handles them.
  page.controller->add_AcceleratorKeyPressed(
      make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(
          [weak, label](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
              return S_OK;
            auto host = weak.lock();
            if (auto name = key_name(key); host && !name.empty()) host->pages_.on_key(label, name);
            return S_OK;
          })
          .get(),
      &token);

  if (auto downloads = page.view.as<ICoreWebView2_4>())
    downloads->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                     ICoreWebView2DownloadStartingEventArgs*>([weak](ICoreWebView2*,
                                                                     ICoreWebView2DownloadStartingEventArgs* args) {
          if (auto host = weak.lock()) host->downloads_->start(args);
          return S_OK;
        }).get(),
        &token);
}

void Host::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request || !environment_) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const auto path = own_asset_path(take_string(raw));
  if (!path) return;  // not ours: the browser goes on as usual
  auto served = pages_.serve_asset(*path);
  int status = 200;
  const char* reason = "OK";
  std::string body, mime = "text/plain; charset=utf-8";
  if (served) {
    body = std::move(served->body);
    mime = served->mime_type;
  } else {
    status = 404;
    reason = "Not Found";
    body = served.error();
  }
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring headers = to_wide(response_headers(mime, pages_.content_security_policy()));
  if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), status, to_wide(reason).c_str(), headers.c_str(),
                                                        response.put())))
    args->put_Response(response.get());
}

void Host::on_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    take_string(raw);
    log_target(kLog)->warn("{} page sent a bridge message that is not text", label);
    return;
  }
  auto call = parse_bridge_call(take_string(raw));
  if (!call) {
    log_target(kLog)->warn("{} page: {}", label, call.error());
    return;
  }
  auto pending = std::make_shared<PendingReply>(weak_from_this(), label, call->id);
  // Only our own pages may call the host.
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (!own_asset_path(take_string(source))) {
    pending->send(R"({"err":"Commands are only accepted from the application's own pages."})");
    return;
  }
  pages_.on_message(label, call->message_json, [pending](const std::string& reply) { pending->send(reply); });
}

void Host::send_reply(const std::string& label, std::uint64_t id, const std::string& reply_json) {
  Page* page = find(label);
  if (!page || !page->view) return;
  page->view->PostWebMessageAsJson(to_wide(bridge_reply(id, reply_json)).c_str());
}

void Host::on_first_page_loaded() {
  if (first_page_loaded_) return;
  first_page_loaded_ = true;
  pages_.on_first_page_loaded();
  for (auto& [label, page] : windows_)
    if (page.navigation_deferred && page.view) navigate(page);
}

void Host::resized(const std::string& label, int width, int height) {
  Page* page = find(label);
  if (!page) return;
  page->bounds = RECT{0, 0, width, height};
  if (page->controller) page->controller->put_Bounds(page->bounds);
}

void Host::focus(const std::string& label) {
  Page* page = find(label);
  if (page && page->controller) page->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Host::run_script(const std::string& label, const std::string& script) {
  Page* page = find(label);
  if (!page) return;
  if (page->view)
    page->view->ExecuteScript(to_wide(script).c_str(), nullptr);
  else
    page->waiting_scripts.push_back(script);
}

void Host::detach(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (it->second.controller) it->second.controller->Close();
  windows_.erase(it);
}

class WebView2Pages final : public WindowPages {
 public:
  explicit WebView2Pages(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  void attach(void* native, const WindowSpec& spec) override { host_->attach(static_cast<HWND>(native), spec); }
  void resized(const std::string& label, int width, int height) override { host_->resized(label, width, height); }
  void focus(const std::string& label) override { host_->focus(label); }
  void run_script(const std::string& label, const std::string& script) override { host_->run_script(label, script); }
  void reload(const std::string& label) override { host_->reload(label); }
  void detach(const std::string& label) override { host_->detach(label); }

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace

WindowPagesFactory webview2_pages(std::shared_ptr<WebView2Loader> loader, std::filesystem::path user_data_folder) {
  return [loader = std::move(loader), folder = std::move(user_data_folder)](
             PageHost& pages, DesktopShell& shell) -> std::unique_ptr<WindowPages> {
    auto host = std::make_shared<Host>(pages, shell, loader, folder);
    host->start();
    return std::make_unique<WebView2Pages>(std::move(host));
  };
}

#else

// Never reached: without the SDK, require_webview2_runtime() gives no loader.
WindowPagesFactory webview2_pages(std::shared_ptr<WebView2Loader>, std::filesystem::path) {
  return [](PageHost&, DesktopShell&) -> std::unique_ptr<WindowPages> { return nullptr; };
}

#endif

std::filesystem::path default_web_data_folder() {
  return web_data_folder(known_folder(FOLDERID_LocalAppData));
}

}  // namespace tolva::platform::win32
