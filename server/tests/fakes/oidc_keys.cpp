/*
 * Makes an RSA key pair with OpenSSL, publishes its public half as a JWK and signs tokens with the
 * private half. sign_jwt builds the text to sign and passes it to sign; OpenSSL failures on the
 * way are thrown as exceptions.
 */
#include "fakes/oidc_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "crypto/base64url.h"

namespace tolva::server::testing {

namespace {

// Gives the number as big-endian bytes without leading zeros, the form a JWK encodes. An exponent
// of 65537 becomes the bytes 01 00 01, and then "AQAB".
std::string bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("Couldn't read an RSA parameter.");
  // OpenSSL allocated the number because bn was null, so it has to be freed here.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> owned(bn, BN_free);
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

}  // namespace

TestRsaKey::TestRsaKey(unsigned int bits) : key_(EVP_RSA_gen(bits), EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("Couldn't make an RSA key.");
}

std::string TestRsaKey::jwk(std::string_view kid) const {
  return nlohmann::json{{"kty", "RSA"},
                        {"use", "sig"},
                        {"alg", "RS256"},
                        {"kid", kid},
                        {"n", crypto::base64url_encode(bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
                        {"e", crypto::base64url_encode(bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E))}}
      .dump();
}

std::string TestRsaKey::sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t size = 0;
  // With no buffer, EVP_DigestSign only reports the room a signature needs; the second call signs
  // and sets size to the length written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1) {
    throw std::runtime_error("Couldn't sign.");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw std::runtime_error("Couldn't sign.");
  }
  signature.resize(size);
  return signature;
}

// The signature covers the encoded text with its dot, not the JSON. The JSON isn't checked, so a
// test can sign any claims it likes.
std::string TestRsaKey::sign_jwt(std::string_view header_json, std::string_view payload_json) const {
  const std::string signed_part = crypto::base64url_encode(header_json) + "." + crypto::base64url_encode(payload_json);
  return signed_part + "." + crypto::base64url_encode(sign(signed_part));
}

}  // namespace tolva::server::testing
