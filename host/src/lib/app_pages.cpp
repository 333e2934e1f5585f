/*
 * Answers the web view's requests for files, security policy and start-up configuration, and
 * passes page messages and window events on to the app. Page messages go to the dispatcher as text
 * and come back through the reply callback. The account server can change while the app runs, so
 * its address is read again for each policy and script.
 */
#include "lib/app_pages.h"

#include "lib/app_identity.h"
#include "lib/logging.h"

namespace tolva {

AppPages::AppPages(App& app, const AssetServer& assets, ServiceAddresses addresses,
                   std::chrono::steady_clock::time_point started)
    : app_(app), assets_(assets), addresses_(std::move(addresses)), started_(started) {}

ServiceAddresses AppPages::current_addresses() {
  auto addresses = addresses_;
  addresses.backend = app_.account_server().effective();
  return addresses;
}

Result<platform::ServedAsset> AppPages::serve_asset(std::string_view path) {
  return assets_.get(path);
}

// The policy is kept until the backend address changes; the other addresses are fixed at
// construction. The check for an empty policy makes the first call build one even if the backend
// address is empty too.
std::string AppPages::content_security_policy() {
  auto addresses = current_addresses();
  if (policy_.empty() || addresses.backend != policy_backend_) {
    policy_ = tolva::content_security_policy(addresses);
    policy_backend_ = addresses.backend;
  }
  return policy_;
}

std::string AppPages::config_script(const std::string& window) {
  auto& server = app_.account_server();
  // The effective and saved addresses come from one view, not two calls that a save could fall
  // between.
  const auto view = server.view();
  auto addresses = addresses_;
  addresses.backend = view.effective;
  return page_config_script(addresses, window, BackendChoice{view.saved, server.build_default(), server.overridden()});
}

// The callback holds its own copy of reply, because commands on worker threads can answer after
// this call has returned.
void AppPages::on_message(const std::string& window, const std::string& message_json, Reply reply) {
  app_.dispatcher().dispatch_text(window, message_json,
                                  [reply](const bridge::Json& answer) { reply(bridge::to_json_text(answer)); });
}

void AppPages::on_key(const std::string& window, const std::string& key) {
  // Escape cancels a capture even when the overlay's page has not got the keyboard focus
  // back after being hidden and shown again; a second cancel from the page is harmless.
  if (window == kOverlayWindow && key == "Escape") commands::hide_overlay(app_.capture());
}

void AppPages::on_resized(const std::string& window, int width, int height) {
  app_.events().emit_to(window, "window-resized", {{"width", width}, {"height", height}});
}

void AppPages::on_first_page_loaded() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  log_target("tolva_lib")->info("main page load finished after {} ms", ms.count());
}

}  // namespace tolva
