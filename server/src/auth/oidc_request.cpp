/*
 * Prepares the browser's trip to the provider. make_pkce draws the secret verifier and derives its
 * challenge; authorization_url puts the challenge in the address, while the verifier must be kept
 * for the later code exchange.
 */
#include "auth/oidc_request.h"

#include "auth/url_rules.h"
#include "crypto/base64url.h"
#include "crypto/hash.h"

namespace tolva::server::auth {

std::string pkce_challenge(std::string_view verifier) {
  // The hash is taken over the verifier's text as sent, not over the bytes that text encodes.
  return crypto::base64url_encode(crypto::sha256(verifier));
}

Result<Pkce> make_pkce(const crypto::ByteSource& source) {
  auto verifier = crypto::random_token(source);
  if (!verifier) return fail(verifier.error());
  Pkce pkce{*verifier, pkce_challenge(*verifier)};
  return pkce;
}

std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  url += "response_type=code";
  url += "&client_id=" + percent_encode(request.client_id);
  url += "&redirect_uri=" + percent_encode(request.redirect_uri);
  url += "&scope=" + percent_encode("openid email profile");
  url += "&state=" + percent_encode(request.state);
  url += "&nonce=" + percent_encode(request.nonce);
  url += "&code_challenge=" + percent_encode(request.code_challenge);
  url += "&code_challenge_method=S256";
  return url;
}

}  // namespace tolva::server::auth
