// The provider's signing keys (a JWK Set), kept as OpenSSL public keys by key id.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::auth {

class Jwks {
 public:
  // Keeps the RSA signing keys of at least 2048 bits; other keys (EC, encryption) are
  // skipped, so a provider may publish them beside the ones we use. A set with no usable
  // key is refused.
  static Result<Jwks> parse(std::string_view json);

  // nullptr when no key has this id. An empty id finds the key only when the set has
  // exactly one, as a provider with a single key may leave "kid" out.
  EVP_PKEY* find(std::string_view kid) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::map<std::string, std::shared_ptr<EVP_PKEY>, std::less<>> keys_;
};

}  // namespace tolva::server::auth
