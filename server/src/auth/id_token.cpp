/*
 * Decides whether an ID token may be believed and extracts the identity from it. The token is
 * split at its dots, the header chooses the key, and the signature is verified before the payload
 * is even parsed. Then issuer, audience, times, nonce and the verified e-mail flag are checked in
 * turn, and the first failure ends the work. Keep the signature step ahead of any use of the
 * claims.
 */
#include "auth/id_token.h"

#include <openssl/err.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "crypto/base64url.h"
#include "crypto/hash.h"

namespace tolva::server::auth {

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Result<nlohmann::json> json_part(std::string_view text, const char* what) {
  auto bytes = crypto::base64url_decode(text);
  if (!bytes) return fail(std::string("The ID token's ") + what + " is not base64url.");
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // fails the next test.
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return fail(std::string("The ID token's ") + what + " is not a JSON object.");
  return doc;
}

// Initialising and verifying must both return exactly 1: OpenSSL also reports errors with other
// values, and those count as a bad signature.
bool verify_rs256(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  // A failed check leaves entries in this thread's OpenSSL error queue, where later work on the
  // same thread could mistake them for its own.
  ERR_clear_error();
  return ok;
}

// A missing claim and one that is not a string both read as empty, so callers that need the claim
// must refuse an empty text.
std::string text_claim(const nlohmann::json& claims, const char* key) {
  const auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "aud" may be one string or an array of them; in an array one match is enough, and entries that
// are not strings are passed over.
bool audience_holds(const nlohmann::json& claims, const std::string& client_id) {
  const auto it = claims.find("aud");
  if (it == claims.end()) return false;
  if (it->is_string()) return *it == client_id;
  if (!it->is_array()) return false;
  for (const auto& entry : *it) {
    if (entry.is_string() && entry == client_id) return true;
  }
  return false;
}

}  // namespace

Result<Identity> verify_id_token(std::string_view token, const Jwks& keys, const IdTokenCheck& check) {
  const auto first = token.find('.');
  // In "aa.bb.cc" the dots are at 2 and 5: the signature covers "aa.bb", the payload is the 2
  // characters from 3, and the signature text starts at 6. A third dot is refused.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return fail("The ID token is not a signed JWT of three parts.");
  }
  auto header = json_part(token.substr(0, first), "header");
  if (!header) return fail(header.error());
  // Only RS256: "none" and the HMAC algorithms would let anyone holding the public key forge.
  if (text_claim(*header, "alg") != "RS256") return fail("The ID token is not signed with RS256.");
  // "crit" lists extensions a verifier must understand, and none are supported here, so its
  // presence alone is enough to refuse.
  if (header->contains("crit")) return fail("The ID token's header asks for extensions this server doesn't know.");
  // The pointer is borrowed from `keys`. A header without "kid" looks up the empty id, which
  // Jwks::find accepts only for a set of one key.
  EVP_PKEY* key = keys.find(text_claim(*header, "kid"));
  if (key == nullptr) return fail("The ID token is signed with a key the sign-in provider doesn't publish.");
  auto signature = crypto::base64url_decode(token.substr(second + 1));
  if (!signature || !verify_rs256(key, token.substr(0, second), *signature)) {
    return fail("The ID token's signature is not valid.");
  }

  auto claims = json_part(token.substr(first + 1, second - first - 1), "payload");
  if (!claims) return fail(claims.error());
  if (text_claim(*claims, "iss") != check.issuer) return fail("The ID token comes from another issuer.");
  if (!audience_holds(*claims, check.client_id)) return fail("The ID token was issued for another client.");
  // "azp" is optional, but when present it must name this client, even if the audience already
  // matched.
  if (claims->contains("azp") && text_claim(*claims, "azp") != check.client_id) {
    return fail("The ID token was issued for another client.");
  }

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(check.now.time_since_epoch()).count();
  const auto skew = check.clock_skew.count();
  // Gives a pointer into `claims`, or null when the claim is missing or not a number; an expiry
  // sent as the string "1000" is therefore refused as lacking.
  auto number = [&](const char* key) -> const nlohmann::json* {
    const auto it = claims->find(key);
    return it != claims->end() && it->is_number() ? &*it : nullptr;
  };
  const auto* exp = number("exp");
  const auto* iat = number("iat");
  if (exp == nullptr || iat == nullptr) return fail("The ID token lacks its expiry or issue time.");
  // The skew is allowed in the token's favour. With an expiry of 1000 and a skew of 60, the token
  // passes at 1059 and is expired at 1060.
  if (now >= exp->get<double>() + static_cast<double>(skew)) return fail("The ID token has expired.");
  // At time 1000 with a skew of 60, an issue time of 1060 still passes and 1061 doesn't.
  if (iat->get<double>() > static_cast<double>(now + skew)) return fail("The ID token was issued in the future.");
  if (const auto* nbf = number("nbf"); nbf != nullptr && nbf->get<double>() > static_cast<double>(now + skew)) {
    return fail("The ID token is not valid yet.");
  }

  const std::string nonce = text_claim(*claims, "nonce");
  // A missing nonce claim reads as empty and would equal an empty expected nonce, so an empty
  // expectation is refused first.
  if (check.nonce.empty() || !crypto::constant_time_equal(nonce, check.nonce)) {
    return fail("The ID token belongs to another sign-in (its nonce differs).");
  }

  Identity identity;
  identity.subject = text_claim(*claims, "sub");
  identity.email = text_claim(*claims, "email");
  identity.name = text_claim(*claims, "name");
  if (identity.subject.empty()) return fail("The ID token names no subject.");
  if (identity.email.empty()) return fail("The ID token carries no e-mail address.");
  // A missing flag counts as not verified. This matters because the sign-in goes on to match the
  // allow list and the account by this address.
  const auto verified = claims->find("email_verified");
  // Some providers have sent the flag as the string "true".
  if (verified == claims->end() || !(*verified == true || *verified == "true")) {
    return fail("The sign-in provider has not verified the e-mail address.");
  }
  return identity;
}

}  // namespace tolva::server::auth
