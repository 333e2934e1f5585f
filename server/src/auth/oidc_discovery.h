// The provider's discovery document (/.well-known/openid-configuration): where to send
// the browser, where to exchange the code and where the signing keys are.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::auth {

struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
};

std::string discovery_url(std::string_view issuer);

// The document must name the configured issuer exactly (ID tokens are checked against
// it), and every address must be https, or http on loopback.
Result<ProviderMetadata> parse_discovery(std::string_view json, std::string_view expected_issuer);

}  // namespace tolva::server::auth
