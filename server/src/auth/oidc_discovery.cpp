/*
 * Builds the address of the provider's discovery document and turns its JSON into a
 * ProviderMetadata. Parsing is all or nothing: the first missing, empty or disallowed member ends
 * it with an error, so a caller never sees half-filled metadata.
 */
#include "auth/oidc_discovery.h"

#include <nlohmann/json.hpp>

#include "auth/url_rules.h"

namespace tolva::server::auth {

std::string discovery_url(std::string_view issuer) {
  std::string base(issuer);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/.well-known/openid-configuration";
}

Result<ProviderMetadata> parse_discovery(std::string_view json, std::string_view expected_issuer) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return fail("The sign-in provider's discovery document is not a JSON object.");
  // A member that is absent, not a string or empty gets the same refusal, so callers needn't test
  // for an empty address.
  auto member = [&](const char* key) -> Result<std::string> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return fail(std::string("The sign-in provider's discovery document has no ") + key + ".");
    }
    return it->get<std::string>();
  };
  ProviderMetadata meta;
  struct Field {
    const char* key;
    std::string* out;
    const char* what;
  };
  // Each row points into meta, so one loop can check and fill the four members. A new required
  // address needs only a row here and its member in the struct.
  const Field fields[] = {
      {"issuer", &meta.issuer, "The sign-in provider's issuer"},
      {"authorization_endpoint", &meta.authorization_endpoint, "The sign-in provider's authorization endpoint"},
      {"token_endpoint", &meta.token_endpoint, "The sign-in provider's token endpoint"},
      {"jwks_uri", &meta.jwks_uri, "The sign-in provider's key set address"},
  };
  for (const auto& field : fields) {
    auto value = member(field.key);
    if (!value) return fail(value.error());
    if (auto ok = check_https_or_loopback(*value, field.what); !ok) return fail(ok.error());
    *field.out = std::move(*value);
  }
  // An exact comparison of the strings: a difference in case or in a trailing slash counts as
  // another issuer.
  if (meta.issuer != expected_issuer) {
    return fail("The sign-in provider's discovery document names another issuer than the configured one.");
  }
  return meta;
}

}  // namespace tolva::server::auth
