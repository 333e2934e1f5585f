#include "auth/id_token.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/base64url.h"
#include "crypto/hash.h"
#include "fakes/oidc_keys.h"

namespace tolva::server::auth {
namespace {

using nlohmann::json;
using testing::TestRsaKey;
using namespace std::chrono;

const system_clock::time_point kNow = sys_days{year{2026} / 2 / 3} + hours(4);
const long long kNowSeconds = duration_cast<seconds>(kNow.time_since_epoch()).count();

class IdTokenTest : public ::testing::Test {
 protected:
  // Key generation is slow enough to do once for the whole suite.
  static void SetUpTestSuite() {
    provider_key_ = std::make_unique<TestRsaKey>();
    other_key_ = std::make_unique<TestRsaKey>();
  }
  static void TearDownTestSuite() {
    provider_key_.reset();
    other_key_.reset();
  }

  static Jwks keys(const std::string& jwk_list) {
    auto set = Jwks::parse("{\"keys\":[" + jwk_list + "]}");
    EXPECT_TRUE(set.ok()) << set.error();
    return std::move(set).value();
  }
  static Jwks provider_keys() { return keys(provider_key_->jwk("key-1") + "," + other_key_->jwk("key-2")); }

  static json header() { return {{"alg", "RS256"}, {"kid", "key-1"}, {"typ", "JWT"}}; }
  static json claims() {
    return {{"iss", "https://issuer.test"}, {"aud", "client-123"},     {"sub", "110169484474386276334"},
            {"email", "ann@example.org"},   {"email_verified", true},  {"name", "Ann Example"},
            {"nonce", "n-0S6_WzA2Mj"},      {"iat", kNowSeconds - 10}, {"exp", kNowSeconds + 3600}};
  }
  static IdTokenCheck check() { return {"https://issuer.test", "client-123", "n-0S6_WzA2Mj", kNow}; }

  static std::string token(const json& h = header(), const json& c = claims(), const TestRsaKey* key = nullptr) {
    return (key != nullptr ? *key : *provider_key_).sign_jwt(h.dump(), c.dump());
  }

  static std::unique_ptr<TestRsaKey> provider_key_;
  static std::unique_ptr<TestRsaKey> other_key_;
};

std::unique_ptr<TestRsaKey> IdTokenTest::provider_key_;
std::unique_ptr<TestRsaKey> IdTokenTest::other_key_;

TEST_F(IdTokenTest, AValidTokenGivesTheIdentity) {
  const auto identity = verify_id_token(token(), provider_keys(), check());
  ASSERT_TRUE(identity.ok()) << identity.error();
  EXPECT_EQ(identity->subject, "110169484474386276334");
  EXPECT_EQ(identity->email, "ann@example.org");
  EXPECT_EQ(identity->name, "Ann Example");
}

TEST_F(IdTokenTest, AcceptsTheVariantsProvidersSend) {
  struct Case {
    const char* what;
    std::function<void(json&, json&)> change;
  };
  const Case cases[] = {
      {"audience list holding the client",
       [](json&, json& c) {
         c["aud"] = {"other", "client-123"};
       }},
      {"matching azp", [](json&, json& c) { c["azp"] = "client-123"; }},
      {"no name", [](json&, json& c) { c.erase("name"); }},
      {"email_verified as a string", [](json&, json& c) { c["email_verified"] = "true"; }},
      {"expired by less than the skew", [](json&, json& c) { c["exp"] = kNowSeconds - 59; }},
      {"issued a little ahead of our clock", [](json&, json& c) { c["iat"] = kNowSeconds + 59; }},
      {"the other published key", [](json& h, json&) { h["kid"] = "key-2"; }},
  };
  for (const auto& c : cases) {
    json h = header();
    json payload = claims();
    c.change(h, payload);
    const TestRsaKey* key = h["kid"] == "key-2" ? other_key_.get() : provider_key_.get();
    const auto identity = verify_id_token(token(h, payload, key), provider_keys(), check());
    EXPECT_TRUE(identity.ok()) << c.what << ": " << identity.error();
  }
  json payload = claims();
  payload.erase("name");
  EXPECT_EQ(verify_id_token(token(header(), payload), provider_keys(), check())->name, "");
}

TEST_F(IdTokenTest, RefusesTamperedOrMisdirectedTokens) {
  struct Case {
    const char* what;
    std::function<void(json&, json&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"wrong audience", [](json&, json& c) { c["aud"] = "client-999"; }, "issued for another client"},
      {"audience list without the client",
       [](json&, json& c) {
         c["aud"] = {"a", "b"};
       },
       "issued for another client"},
      {"no audience", [](json&, json& c) { c.erase("aud"); }, "issued for another client"},
      {"another azp", [](json&, json& c) { c["azp"] = "client-999"; }, "issued for another client"},
      {"wrong issuer", [](json&, json& c) { c["iss"] = "https://evil.test"; }, "another issuer"},
      {"expired", [](json&, json& c) { c["exp"] = kNowSeconds - 60; }, "has expired"},
      {"no expiry", [](json&, json& c) { c.erase("exp"); }, "lacks its expiry"},
      {"expiry as text", [](json&, json& c) { c["exp"] = std::to_string(kNowSeconds + 3600); }, "lacks its expiry"},
      {"issued in the future", [](json&, json& c) { c["iat"] = kNowSeconds + 61; }, "issued in the future"},
      {"not valid yet", [](json&, json& c) { c["nbf"] = kNowSeconds + 120; }, "not valid yet"},
      {"wrong nonce", [](json&, json& c) { c["nonce"] = "n-0S6_WzA2Mk"; }, "nonce differs"},
      {"no nonce", [](json&, json& c) { c.erase("nonce"); }, "nonce differs"},
      {"email not verified", [](json&, json& c) { c["email_verified"] = false; }, "not verified"},
      {"email_verified missing", [](json&, json& c) { c.erase("email_verified"); }, "not verified"},
      {"email_verified as \"false\"", [](json&, json& c) { c["email_verified"] = "false"; }, "not verified"},
      {"no email", [](json&, json& c) { c.erase("email"); }, "no e-mail address"},
      {"no subject", [](json&, json& c) { c.erase("sub"); }, "no subject"},
      {"unknown kid", [](json& h, json&) { h["kid"] = "key-3"; }, "doesn't publish"},
      {"no kid with two keys published", [](json& h, json&) { h.erase("kid"); }, "doesn't publish"},
      {"RS512", [](json& h, json&) { h["alg"] = "RS512"; }, "not signed with RS256"},
      {"critical extension", [](json& h, json&) { h["crit"] = {"exp"}; }, "extensions"},
  };
  for (const auto& c : cases) {
    json h = header();
    json payload = claims();
    c.change(h, payload);
    const auto identity = verify_id_token(token(h, payload), provider_keys(), check());
    ASSERT_FALSE(identity.ok()) << c.what;
    EXPECT_NE(identity.error().find(c.error), std::string::npos) << c.what << ": " << identity.error();
  }
}

TEST_F(IdTokenTest, RefusesTokensWhoseSignatureDoesNotHold) {
  const std::string good = token();
  const auto first = good.find('.');
  const auto second = good.rfind('.');
  const std::string signed_part = good.substr(0, second);
  const std::string signature = good.substr(second + 1);

  std::string flipped = good;
  flipped[second + 10] = flipped[second + 10] == 'A' ? 'B' : 'A';

  json richer = claims();
  richer["email"] = "eve@evil.test";
  const std::string swapped_payload =
      good.substr(0, first) + "." + crypto::base64url_encode(richer.dump()) + "." + signature;

  // Signed by a key of our own under the provider's key id.
  const std::string foreign = token(header(), claims(), other_key_.get());

  json none = header();
  none["alg"] = "none";
  const std::string unsigned_token =
      crypto::base64url_encode(none.dump()) + "." + crypto::base64url_encode(claims().dump()) + ".";

  // HS256 with the public modulus as the secret: the classic key-confusion forgery.
  json hs = header();
  hs["alg"] = "HS256";
  const std::string hs_signed = crypto::base64url_encode(hs.dump()) + "." + crypto::base64url_encode(claims().dump());
  const auto modulus = json::parse(provider_key_->jwk("key-1"))["n"].get<std::string>();
  const std::string hmac_token = hs_signed + "." + crypto::base64url_encode(crypto::hmac_sha256(modulus, hs_signed));

  struct Case {
    const char* what;
    std::string token;
  };
  const Case cases[] = {
      {"flipped signature", flipped},
      {"payload swapped after signing", swapped_payload},
      {"signed by another key", foreign},
      {"alg none", unsigned_token},
      {"alg HS256", hmac_token},
      {"no signature", signed_part + "."},
      {"two parts", signed_part},
      {"four parts", good + ".e30"},
      {"signature not base64url", signed_part + ".abc$"},
      {"header not JSON", crypto::base64url_encode("{alg") + good.substr(first)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const auto identity = verify_id_token(c.token, provider_keys(), check());
    EXPECT_FALSE(identity.ok()) << c.what;
    if (!identity.ok()) {
      EXPECT_EQ(identity.error().back(), '.') << c.what;
    }
  }
}

TEST_F(IdTokenTest, TheSingleKeyOfASetMayGoWithoutKeyId) {
  json h = header();
  h.erase("kid");
  const auto identity = verify_id_token(token(h), keys(provider_key_->jwk("")), check());
  EXPECT_TRUE(identity.ok()) << identity.error();
}

TEST_F(IdTokenTest, AnEmptyExpectedNonceMatchesNothing) {
  json payload = claims();
  payload["nonce"] = "";
  IdTokenCheck empty = check();
  empty.nonce = "";
  EXPECT_FALSE(verify_id_token(token(header(), payload), provider_keys(), empty).ok());
}

TEST_F(IdTokenTest, KeySetsKeepRsaSigningKeysAndRefuseUnusableOnes) {
  const std::string ec_key =
      R"({"kty":"EC","crv":"P-256","kid":"ec","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"})";
  json encryption = json::parse(other_key_->jwk("enc"));
  encryption["use"] = "enc";
  const std::string encryption_key = encryption.dump();
  const auto mixed =
      Jwks::parse("{\"keys\":[" + ec_key + "," + encryption_key + "," + provider_key_->jwk("key-1") + "]}");
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  EXPECT_EQ(mixed->size(), 1U);
  EXPECT_NE(mixed->find("key-1"), nullptr);
  EXPECT_EQ(mixed->find("ec"), nullptr);
  EXPECT_EQ(mixed->find("enc"), nullptr);

  const TestRsaKey short_key(1024);
  auto bad_modulus = json::parse(provider_key_->jwk("x"));
  bad_modulus["n"] = "not+base64";
  for (const std::string& text :
       {std::string("not json"), std::string("{}"), std::string("{\"keys\":{}}"), std::string("{\"keys\":[]}"),
        "{\"keys\":[" + ec_key + "]}", "{\"keys\":[" + short_key.jwk("short") + "]}",
        "{\"keys\":[" + bad_modulus.dump() + "]}",
        "{\"keys\":[" + provider_key_->jwk("same") + "," + other_key_->jwk("same") + "]}"}) {
    const auto set = Jwks::parse(text);
    EXPECT_FALSE(set.ok()) << text;
  }
}

}  // namespace
}  // namespace tolva::server::auth
