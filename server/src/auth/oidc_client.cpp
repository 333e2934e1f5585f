/*
 * Turns an authorization code into a verified identity. finish asks metadata for the token
 * endpoint, posts the code there, takes the ID token from the reply and has it checked against the
 * set that keys answers. metadata and keys each answer from a member once a fetch has succeeded.
 * mutex_ guards just those two members and is not held during a fetch. A failed fetch or parse
 * stores nothing, so the next call tries again.
 */
#include "auth/oidc_client.h"

#include <nlohmann/json.hpp>

#include "auth/url_rules.h"
#include "crypto/base64url.h"

namespace tolva::server::auth {

namespace {

// Both halves are encoded so that a '&', '=' or '+' inside a value can't split or change the form:
// a code of 4/0A goes out as code=4%2F0A.
std::string form_field(std::string_view key, std::string_view value) {
  return percent_encode(key) + "=" + percent_encode(value);
}

// The "kid" of a JWT's header; empty when it has none or is not a JWT at all (the
// verification then says what is wrong).
std::string key_id(std::string_view token) {
  // Without a '.' find answers npos, so the whole text is decoded as if it were the header.
  auto header = crypto::base64url_decode(token.substr(0, token.find('.')));
  if (!header) return {};
  // The false turns exceptions off: bad JSON becomes a discarded value, which is_object() turns
  // down on the next line.
  const auto json = nlohmann::json::parse(*header, nullptr, false);
  if (!json.is_object() || !json.contains("kid") || !json["kid"].is_string()) return {};
  return json["kid"].get<std::string>();
}

}  // namespace

std::string OidcClient::callback_url() const {
  std::string base = config_.public_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/auth/google/callback";
}

Result<ProviderMetadata> OidcClient::metadata() {
  {
    // The inner block frees the lock before the fetch, so a slow provider doesn't hold up other
    // users of the mutex. Two first callers may therefore both fetch, and the one that finishes
    // last leaves its copy.
    std::lock_guard lock(mutex_);
    if (metadata_) return *metadata_;
  }
  auto reply = fetcher_->get(discovery_url(config_.oidc_issuer), "The sign-in provider's discovery document");
  if (!reply) return fail(reply.error());
  if (reply->status != 200) {
    return fail("The sign-in provider's discovery document answered HTTP " + std::to_string(reply->status) + ".");
  }
  auto parsed = parse_discovery(reply->body, config_.oidc_issuer);
  if (!parsed) return fail(parsed.error());
  std::lock_guard lock(mutex_);
  metadata_ = *parsed;
  return *parsed;
}

Result<std::shared_ptr<const Jwks>> OidcClient::keys(bool refresh) {
  if (!refresh) {
    // This lock has to end with its block: metadata() below takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (jwks_) return jwks_;
  }
  auto provider = metadata();
  if (!provider) return fail(provider.error());
  auto reply = fetcher_->get(provider->jwks_uri, "The sign-in provider's key set");
  if (!reply) return fail(reply.error());
  if (reply->status != 200) {
    return fail("The sign-in provider's key set answered HTTP " + std::to_string(reply->status) + ".");
  }
  auto parsed = Jwks::parse(reply->body);
  if (!parsed) return fail(parsed.error());
  // The set is const and shared, so a refresh only swaps the pointer; a finish still verifying
  // keeps the older set alive through its own copy.
  auto shared = std::make_shared<const Jwks>(std::move(*parsed));
  std::lock_guard lock(mutex_);
  jwks_ = shared;
  return std::shared_ptr<const Jwks>(shared);
}

Result<Identity> OidcClient::finish(const std::string& code, const std::string& pkce_verifier, const std::string& nonce,
                                    std::chrono::system_clock::time_point now) {
  auto provider = metadata();
  if (!provider) return fail(provider.error());
  const std::string form = form_field("grant_type", "authorization_code") + "&" + form_field("code", code) + "&" +
                           form_field("redirect_uri", callback_url()) + "&" +
                           form_field("client_id", config_.oidc_client_id) + "&" +
                           form_field("client_secret", config_.oidc_client_secret.reveal()) + "&" +
                           form_field("code_verifier", pkce_verifier);
  auto reply = fetcher_->post_form(provider->token_endpoint, form, "The sign-in provider's token endpoint");
  if (!reply) return fail(reply.error());
  // Parsed before the status is looked at, because a refusal is expected to give its reason in the
  // same JSON body.
  const auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (reply->status != 200) {
    std::string reason = body.is_object() && body.contains("error") && body["error"].is_string()
                             ? body["error"].get<std::string>()
                             : std::string("no reason given");
    if (reason.size() > 100) reason.resize(100);
    return fail("The sign-in provider refused the code exchange with HTTP " + std::to_string(reply->status) + " (" +
                reason + ").");
  }
  if (!body.is_object() || !body.contains("id_token") || !body["id_token"].is_string()) {
    return fail("The sign-in provider's token reply holds no ID token.");
  }
  const std::string token = body["id_token"].get<std::string>();
  const IdTokenCheck check{provider->issuer, config_.oidc_client_id, nonce, now};
  auto set = keys(false);
  if (!set) return fail(set.error());
  // The key ID comes from a token not verified yet, so it decides only whether to fetch again; the
  // verdict is verify_id_token's. There is one refresh per call at most, even when the new set
  // lacks the key too.
  if ((*set)->find(key_id(token)) == nullptr) {
    set = keys(true);
    if (!set) return fail(set.error());
  }
  return verify_id_token(token, **set, check);
}

}  // namespace tolva::server::auth
