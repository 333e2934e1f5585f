// The configured OpenID Connect provider as the sign-in routes use it: its discovery
// document and signing keys, fetched on first use and kept, and the code exchange.
// Every call blocks (it may fetch); the routes run them on a worker. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/http_fetch.h"
#include "auth/id_token.h"
#include "auth/jwks.h"
#include "auth/oidc_discovery.h"
#include "config/config.h"
#include "core/result.h"

namespace tolva::server::auth {

class OidcClient {
 public:
  OidcClient(const Config& config, std::shared_ptr<HttpFetcher> fetcher)
      : config_(config), fetcher_(std::move(fetcher)) {}

  Result<ProviderMetadata> metadata();

  // Exchanges the authorization code (with its PKCE verifier) for an ID token and
  // verifies it against this sign-in's nonce. A token signed by a key the cached set
  // lacks makes one fresh fetch of the keys, as providers rotate them.
  Result<Identity> finish(const std::string& code, const std::string& pkce_verifier, const std::string& nonce,
                          std::chrono::system_clock::time_point now);

  std::string callback_url() const;

 private:
  Result<std::shared_ptr<const Jwks>> keys(bool refresh);

  const Config& config_;
  std::shared_ptr<HttpFetcher> fetcher_;
  std::mutex mutex_;
  std::optional<ProviderMetadata> metadata_;
  std::shared_ptr<const Jwks> jwks_;
};

}  // namespace tolva::server::auth
