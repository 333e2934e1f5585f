/*
 * Turns a provider's JWK Set into OpenSSL public keys and looks them up by key id. Parsing passes
 * over entries meant for other uses, builds a key from each remaining modulus and exponent, and
 * stores it in a map that owns it. Lookups hand out borrowed pointers, which stay valid only while
 * the set or a copy of it exists.
 */
#include "auth/jwks.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include "crypto/base64url.h"

namespace tolva::server::auth {

namespace {

constexpr int kMinRsaBits = 2048;

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Reads the bytes as a big-endian number, so 01 00 01 gives 65537. The result is null when OpenSSL
// can't allocate it.
std::unique_ptr<BIGNUM, BnDeleter> big_number(const std::string& bytes) {
  return std::unique_ptr<BIGNUM, BnDeleter>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

Result<std::shared_ptr<EVP_PKEY>> rsa_public_key(const std::string& n_text, const std::string& e_text) {
  auto n_bytes = crypto::base64url_decode(n_text);
  auto e_bytes = crypto::base64url_decode(e_text);
  if (!n_bytes || !e_bytes || n_bytes->empty() || e_bytes->empty()) {
    return fail("A key in the sign-in provider's key set has an invalid modulus or exponent.");
  }
  auto n = big_number(*n_bytes);
  auto e = big_number(*e_bytes);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> build(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to `n` and `e` rather than copies, so both must live until the
  // parameters are made below.
  if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    ERR_clear_error();
    return fail("Couldn't read a key of the sign-in provider's key set.");
  }
  std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return fail("Couldn't read a key of the sign-in provider's key set.");
  }
  // Ownership passes to the shared pointer at once, so the length refusal that follows frees the
  // key too.
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  if (EVP_PKEY_get_bits(key.get()) < kMinRsaBits) return fail("A key in the sign-in provider's key set is too short.");
  return key;
}

}  // namespace

// Entries of another type, use or algorithm are skipped, but an entry that passes those filters
// and can't be read fails the whole set.
Result<Jwks> Jwks::parse(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) {
    return fail("The sign-in provider's key set is not a JWK Set.");
  }
  Jwks set;
  for (const auto& jwk : doc["keys"]) {
    if (!jwk.is_object()) continue;
    auto text = [&](const char* key) {
      const auto it = jwk.find(key);
      return it != jwk.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("kty") != "RSA") continue;
    // "use" and "alg" are optional: leaving them out keeps the key, while a different value skips
    // it.
    if (jwk.contains("use") && text("use") != "sig") continue;
    if (jwk.contains("alg") && text("alg") != "RS256") continue;
    auto key = rsa_public_key(text("n"), text("e"));
    if (!key) return fail(key.error());
    // emplace doesn't replace an existing entry, so a repeated id shows up here. Keys without
    // "kid" are stored under the empty id, so two of them clash as well.
    if (!set.keys_.emplace(text("kid"), std::move(*key)).second) {
      return fail("The sign-in provider's key set names one key id twice.");
    }
  }
  if (set.keys_.empty()) return fail("The sign-in provider's key set has no RSA signing key.");
  return set;
}

// The set keeps ownership, so the caller must not free the result.
EVP_PKEY* Jwks::find(std::string_view kid) const {
  if (kid.empty() && keys_.size() == 1) return keys_.begin()->second.get();
  // The map's transparent comparison finds a string_view without building a string first.
  const auto it = keys_.find(kid);
  return it == keys_.end() ? nullptr : it->second.get();
}

}  // namespace tolva::server::auth
