// The application's side of the pages' host: their files, their bridge and the rules
// for what happens in their windows.
#pragma once

#include <chrono>
#include <string>

#include "lib/app.h"
#include "lib/asset_server.h"
#include "lib/service_addresses.h"
#include "platform/page_host.h"

namespace tolva {

class AppPages final : public platform::PageHost {
 public:
  // The backend's address in `addresses` is ignored: pages get the app's account server
  // as it is when they load.
  AppPages(App& app, const AssetServer& assets, ServiceAddresses addresses,
           std::chrono::steady_clock::time_point started);

  Result<platform::ServedAsset> serve_asset(std::string_view path) override;
  std::string content_security_policy() override;
  std::string config_script(const std::string& window) override;
  void on_message(const std::string& window, const std::string& message_json, Reply reply) override;
  // Escape in the overlay cancels the capture.
  void on_key(const std::string& window, const std::string& key) override;
  // Sends the window its "window-resized" event.
  void on_resized(const std::string& window, int width, int height) override;
  // Logs how long the main page took to load from the start of the process.
  void on_first_page_loaded() override;

 private:
  App& app_;
  const AssetServer& assets_;
  ServiceAddresses current_addresses();

  ServiceAddresses addresses_;
  std::string policy_backend_;  // the backend address policy_ was built for
  std::string policy_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace tolva
