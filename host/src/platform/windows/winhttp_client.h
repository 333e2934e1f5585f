// HttpClient over WinHTTP in asynchronous mode: HTTPS only (also across redirects, which
// are followed here rather than by WinHTTP so that each hop is checked), cancellable at
// any point. The certificate authorities are the system's (the Root store).
#pragma once

#include <memory>
#include <stop_token>
#include <vector>

#include "lib/address_scope.h"

#include "platform/http_client.h"

namespace tolva::platform {

// A public-only request never goes through a proxy. Before each hop every address the
// name resolves to must be public, and the address WinHTTP then connects to is checked
// again as it connects: a name that changes its answer in between ends the request there
// (WinHTTP has no way to refuse the connection itself, so that second check closes the
// request as the connection opens).
class WinHttpClient final : public HttpClient {
 public:
  // `local_allowed`: local addresses that public-only requests may still reach (tests).
  explicit WinHttpClient(std::vector<IpAddress> local_allowed = {});
  Result<HttpResponse> fetch(const HttpRequest& request, std::stop_token stop) override;

 private:
  std::vector<IpAddress> local_allowed_;
};

// The environment variable TOLVA_ALLOW_LOCAL_FETCH may list local addresses (separated by
// commas) that public-only requests may reach anyway; for test suites whose fake web
// sites run on this computer. Nothing sets it by default.
inline constexpr const char* kAllowLocalFetchVariable = "TOLVA_ALLOW_LOCAL_FETCH";
std::unique_ptr<HttpClient> make_winhttp_client();

}  // namespace tolva::platform
