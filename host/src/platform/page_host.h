// What a platform's web view host asks of the application: the pages' own files, the
// answers to their bridge messages, and what happens in their windows. The platform
// calls these on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tolva::platform {

struct ServedAsset {
  std::string mime_type;
  std::string body;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // The page address's path ("/index.html", "/assets/x.js"); "/" means index.html.
  virtual Result<ServedAsset> serve_asset(std::string_view path) = 0;
  // The header every served file carries.
  virtual std::string content_security_policy() = 0;
  // Run in a window's page before any page script.
  virtual std::string config_script(const std::string& window) = 0;

  using Reply = std::function<void(const std::string& reply_json)>;
  // A bridge message (as JSON text) from a window's own page; reply exactly once, on
  // the main thread.
  virtual void on_message(const std::string& window, const std::string& message_json, Reply reply) = 0;
  // Every key press a window receives, by key name ("Escape"), before its page sees it.
  virtual void on_key(const std::string& window, const std::string& key) = 0;
  // The window's new inner size, in logical pixels.
  virtual void on_resized(const std::string& window, int width, int height) = 0;
  // The first page that other windows wait for (WindowSpec::first_to_load) has loaded.
  virtual void on_first_page_loaded() = 0;
};

}  // namespace tolva::platform
