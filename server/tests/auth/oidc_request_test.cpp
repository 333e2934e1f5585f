#include "auth/oidc_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "auth/oidc_discovery.h"
#include "auth/url_rules.h"

namespace tolva::server::auth {
namespace {

TEST(Pkce, MatchesRfc7636AppendixB) {
  // The RFC's 32 octets, its verifier and its S256 challenge.
  constexpr std::array<unsigned char, 32> kOctets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                     125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                     191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const crypto::ByteSource rfc_bytes = [&](std::span<unsigned char> out) -> Result<void> {
    if (out.size() != kOctets.size()) return fail("Expected a 32-byte draw.");
    std::memcpy(out.data(), kOctets.data(), kOctets.size());
    return {};
  };
  const auto pkce = make_pkce(rfc_bytes);
  ASSERT_TRUE(pkce.ok()) << pkce.error();
  EXPECT_EQ(pkce->verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce->challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_NE(make_pkce()->verifier, make_pkce()->verifier);
}

TEST(AuthorizationUrl, CarriesEveryParameterEncoded) {
  const AuthorizationRequest request{"client 1&x=y", "https://accounts.zenlark.test/auth/google/callback", "st/ate",
                                     "no+nce", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  EXPECT_EQ(authorization_url("https://accounts.google.com/o/oauth2/v2/auth", request),
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=client%201%26x%3Dy"
            "&redirect_uri=https%3A%2F%2Faccounts.zenlark.test%2Fauth%2Fgoogle%2Fcallback"
            "&scope=openid%20email%20profile&state=st%2Fate&nonce=no%2Bnce"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
  EXPECT_EQ(authorization_url("http://127.0.0.1:9000/authorize?tenant=a", request)
                .rfind("http://127.0.0.1:9000/authorize?tenant=a&response_type=code&", 0),
            0U);
}

const char* kGoogleDiscovery = R"({
  "issuer": "https://accounts.google.com",
  "authorization_endpoint": "https://accounts.google.com/o/oauth2/v2/auth",
  "token_endpoint": "https://oauth2.googleapis.com/token",
  "jwks_uri": "https://www.googleapis.com/oauth2/v3/certs",
  "response_types_supported": ["code", "token", "id_token"],
  "code_challenge_methods_supported": ["plain", "S256"]
})";

TEST(Discovery, ReadsTheEndpointsOfTheConfiguredIssuer) {
  EXPECT_EQ(discovery_url("https://accounts.google.com"),
            "https://accounts.google.com/.well-known/openid-configuration");
  EXPECT_EQ(discovery_url("https://login.example.org/tenant/"),
            "https://login.example.org/tenant/.well-known/openid-configuration");

  const auto meta = parse_discovery(kGoogleDiscovery, "https://accounts.google.com");
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(meta->issuer, "https://accounts.google.com");
  EXPECT_EQ(meta->authorization_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(meta->token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(meta->jwks_uri, "https://www.googleapis.com/oauth2/v3/certs");

  const auto local =
      parse_discovery(R"({"issuer":"http://127.0.0.1:8123","authorization_endpoint":"http://127.0.0.1:8123/authorize",
      "token_endpoint":"http://[::1]:8123/token","jwks_uri":"http://localhost:8123/jwks"})",
                      "http://127.0.0.1:8123");
  EXPECT_TRUE(local.ok()) << local.error();
}

TEST(Discovery, RefusesDocumentsThatCouldSendUsOffTheProvider) {
  const std::string endpoints =
      R"("authorization_endpoint":"https://p.test/a","token_endpoint":"https://p.test/t","jwks_uri":"https://p.test/k")";
  struct Case {
    std::string doc;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"issuer":"https://p.test"})", "has no authorization_endpoint"},
      {R"({"issuer":"https://other.test",)" + endpoints + "}", "another issuer"},
      {R"({"issuer":"https://p.test/",)" + endpoints + "}", "another issuer"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"http://p.test/a","token_endpoint":"https://p.test/t","jwks_uri":"https://p.test/k"})",
       "authorization endpoint must be an https address"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://p.test/a","token_endpoint":"http://10.0.0.1/t","jwks_uri":"https://p.test/k"})",
       "token endpoint must be an https address"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://p.test/a","token_endpoint":"https://p.test/t","jwks_uri":"http://127.0.0.1.evil.test/k"})",
       "key set address must be an https address"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://p.test/a","token_endpoint":"https://p.test/t","jwks_uri":"ftp://p.test/k"})",
       "key set address must be an https address"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://user:pw@p.test/a","token_endpoint":"https://p.test/t","jwks_uri":"https://p.test/k"})",
       "user name or password"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://p.test/a#x","token_endpoint":"https://p.test/t","jwks_uri":"https://p.test/k"})",
       "not a valid address"},
      {R"({"issuer":"https://p.test","authorization_endpoint":"https://p.test/a","token_endpoint":7,"jwks_uri":"https://p.test/k"})",
       "has no token_endpoint"},
  };
  for (const auto& c : cases) {
    const auto meta = parse_discovery(c.doc, "https://p.test");
    ASSERT_FALSE(meta.ok()) << c.doc;
    EXPECT_NE(meta.error().find(c.error), std::string::npos) << c.doc << ": " << meta.error();
  }
}

TEST(UrlRules, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
  for (const char* good : {"https://api.anthropic.com", "https://p.test:8443/x?y=1", "http://127.0.0.1:8080/v1",
                           "http://[::1]:9/", "http://localhost"}) {
    EXPECT_TRUE(check_https_or_loopback(good, "The address").ok()) << good;
  }
  for (const char* bad : {"http://api.anthropic.com", "http://127.0.0.1.evil.test/", "http://127.0.0.1@evil.test/",
                          "http://localhost.evil.test", "https://", "http://", "https://a b.test/",
                          "file:///etc/passwd", "HTTPS://p.test/"}) {
    EXPECT_FALSE(check_https_or_loopback(bad, "The address").ok()) << bad;
  }
}

}  // namespace
}  // namespace tolva::server::auth
