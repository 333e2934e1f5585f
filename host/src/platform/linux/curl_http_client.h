// HttpClient over libcurl: HTTPS only (also across redirects), cancellable.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/address_scope.h"

#include "platform/http_client.h"

namespace tolva::platform {

// One libcurl easy handle per request; safe to call from several threads at once.
// The CA bundle is the system default, or the file named by SSL_CERT_FILE when that
// variable is set (and the folder named by SSL_CERT_DIR, likewise).
//
// A public-only request is checked on the socket address libcurl is about to connect to,
// so a name that resolves to a local address and a redirect to one are refused as well.
// It never goes through a proxy: through one, the connected address would be the proxy's
// and the check would say nothing about where the page is.
class CurlHttpClient final : public HttpClient {
 public:
  // `local_allowed`: local addresses that public-only requests may still reach (tests).
  explicit CurlHttpClient(std::vector<IpAddress> local_allowed = {});
  Result<HttpResponse> fetch(const HttpRequest& request, std::stop_token stop) override;

 private:
  std::vector<IpAddress> local_allowed_;
};

// The environment variable TOLVA_ALLOW_LOCAL_FETCH may list local addresses (separated by
// commas) that public-only requests may reach anyway; for test suites whose fake web
// sites run on this computer. Nothing sets it by default.
inline constexpr const char* kAllowLocalFetchVariable = "TOLVA_ALLOW_LOCAL_FETCH";
std::unique_ptr<HttpClient> make_curl_http_client();

}  // namespace tolva::platform
