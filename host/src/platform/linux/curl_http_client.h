// HttpClient over libcurl: HTTPS only (also across redirects), cancellable.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "platform/http_client.h"

namespace tolva::platform {

// One libcurl easy handle per request; safe to call from several threads at once.
// The CA bundle is the system default, or the file named by SSL_CERT_FILE when that
// variable is set (and the folder named by SSL_CERT_DIR, likewise).
class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> fetch(const HttpRequest& request, std::stop_token stop) override;
};

std::unique_ptr<HttpClient> make_curl_http_client();

// The standard reason phrase of a status code ("" when unknown); used as the status
// text when the final status line carries none (HTTP/2 and later).
std::string standard_reason_phrase(long status);

}  // namespace tolva::platform
