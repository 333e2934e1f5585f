// The few HTTP requests an OpenID Connect sign-in makes (discovery, JWKS, the code
// exchange). Calls block: the routes run them on a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/result.h"

namespace tolva::server::auth {

struct FetchReply {
  long status = 0;
  std::string body;
};

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  // `what` names the address in refusals, e.g. "The provider's token endpoint".
  virtual Result<FetchReply> get(const std::string& url, const std::string& what) = 0;
  // An application/x-www-form-urlencoded POST.
  virtual Result<FetchReply> post_form(const std::string& url, const std::string& form, const std::string& what) = 0;
};

struct CurlFetcherOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{20'000};
  std::size_t max_reply = 1024 * 1024;
};

// libcurl's easy interface. Only https, or http to loopback; no redirects are followed;
// SSL_CERT_FILE, when set, is the trust store.
class CurlFetcher final : public HttpFetcher {
 public:
  explicit CurlFetcher(CurlFetcherOptions options = {}) : options_(options) {}
  Result<FetchReply> get(const std::string& url, const std::string& what) override;
  Result<FetchReply> post_form(const std::string& url, const std::string& form, const std::string& what) override;

 private:
  Result<FetchReply> perform(const std::string& url, const std::string* form, const std::string& what);
  CurlFetcherOptions options_;
};

}  // namespace tolva::server::auth
