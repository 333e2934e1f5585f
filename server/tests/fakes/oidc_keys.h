// An RSA key pair made at run time, to publish as a JWK and sign ID tokens with, as an
// OpenID provider would.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace tolva::server::testing {

class TestRsaKey {
 public:
  explicit TestRsaKey(unsigned int bits = 2048);

  // {"kty":"RSA","use":"sig","alg":"RS256","kid":…,"n":…,"e":…} as JSON text.
  std::string jwk(std::string_view kid) const;
  // header.payload.signature with both parts base64url-encoded as given.
  std::string sign_jwt(std::string_view header_json, std::string_view payload_json) const;
  // RS256 signature over the bytes, raw.
  std::string sign(std::string_view data) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace tolva::server::testing
