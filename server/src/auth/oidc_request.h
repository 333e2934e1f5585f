// The browser's trip to the provider: PKCE (S256) and the authorization address.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/random.h"

namespace tolva::server::auth {

struct Pkce {
  std::string verifier;   // 43 base64url characters, kept by the server until the callback
  std::string challenge;  // base64url(SHA-256(verifier)), sent to the provider
};

std::string pkce_challenge(std::string_view verifier);
Result<Pkce> make_pkce(const crypto::ByteSource& source = crypto::system_random);

struct AuthorizationRequest {
  std::string client_id;
  std::string redirect_uri;  // the server's own callback, not the app's loopback address
  std::string state;
  std::string nonce;
  std::string code_challenge;
};

// response_type=code with scope "openid email profile" and an S256 challenge; the
// endpoint may carry a query of its own.
std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request);

}  // namespace tolva::server::auth
