// Verifies an OpenID Connect ID token (a JWT signed with RS256) from the token endpoint
// and gives the identity it vouches for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "auth/jwks.h"
#include "core/result.h"

namespace tolva::server::auth {

struct IdTokenCheck {
  std::string issuer;
  std::string client_id;
  std::string nonce;  // the one sent with this sign-in's authorization request
  std::chrono::system_clock::time_point now;
  std::chrono::seconds clock_skew{60};
};

struct Identity {
  std::string subject;
  std::string email;
  std::string name;  // empty when the provider gave none
};

// Every refusal is a sentence for the log; the user is only told the sign-in failed.
Result<Identity> verify_id_token(std::string_view token, const Jwks& keys, const IdTokenCheck& check);

}  // namespace tolva::server::auth
