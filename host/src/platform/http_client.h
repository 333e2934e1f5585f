// Native HTTP requests made on the page's behalf, outside the web view.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tolva::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // Connect only to public internet addresses: the address actually connected to (after
  // name resolution, on every redirect hop) is checked before anything is sent, and the
  // request fails with kLocalAddressRefused when it is not public. For pages the
  // assistant asks for, which must not reach this computer or its local network.
  bool public_only = false;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // the final address after redirects
  HeaderList headers;
  std::string body;
};

inline constexpr const char* kRequestCancelled = "Request cancelled";

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocking; never call on the main thread. Only https:// addresses are sent (also
  // across redirects). A stop request fails the call with kRequestCancelled.
  virtual Result<HttpResponse> fetch(const HttpRequest& request, std::stop_token stop) = 0;
};

}  // namespace tolva::platform
