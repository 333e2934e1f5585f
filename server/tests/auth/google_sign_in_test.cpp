// Google (OpenID Connect) sign-in end to end: the routes on a real listener, the fake
// provider on another, and a browser that follows the redirects between them.
#include <gtest/gtest.h>

#include "auth/sign_in_fixture.h"
#include "auth/url_rules.h"
#include "fakes/oidc_provider.h"

namespace tolva::server::auth::testing {
namespace {

using server::testing::FakeOidcProvider;
using server::testing::TokenFault;

// Where the app's loopback listener would be; the browser stops before it.
const std::string kApp = "http://127.0.0.1:45871/";

// Plays the browser between the routes and the fake provider. Tests change config_ or the provider
// first, then call serve() and follow the redirects with browse() or result(), or one at a time
// with request() and get().
class GoogleSignInTest : public SignInTest {
 protected:
  GoogleSignInTest() {
    // provider_ is a member, so it is already built when this body runs and its issuer address can
    // be read. The client id and secret have to equal those given to provider_, or the token
    // exchange is refused.
    config_.oidc_issuer = provider_.issuer();
    config_.oidc_client_id = "zenlark-test-client";
    config_.oidc_client_secret = Secret("s3cret");
  }

  // The app's address is percent-encoded so that its own ? or # stays inside the parameter and
  // reaches the check whole.
  std::string start_target(const std::string& redirect_uri) {
    return "/auth/google/start?redirect_uri=" + percent_encode(redirect_uri);
  }

  // Follows the redirects as a browser does until one leads to the app (its address
  // is answered) or a page is shown (empty; the page is in `last_`).
  std::string browse(const std::string& redirect_uri = kApp) {
    Reply reply = request("GET", start_target(redirect_uri));
    // A normal sign-in takes three redirects: start to the provider, the provider to our callback,
    // the callback to the app. Five leaves room to spare and still ends a loop.
    for (int hop = 0; hop < 5; ++hop) {
      last_ = reply;
      if (reply.status != 302) return {};
      // Has to come before the next get(), because nothing listens at the app's address.
      if (reply.location.starts_with(redirect_uri)) return reply.location;
      // Kept so that a test can open the same callback a second time.
      if (reply.location.find("/auth/google/callback") != std::string::npos) callback_ = reply.location;
      reply = get(reply.location);
    }
    ADD_FAILURE() << "Too many redirects";
    return {};
  }

  // Answers the query parameters the app would receive. If the browser ended on a page, the test
  // is marked failed and the map is empty, so at() on it would throw.
  std::map<std::string, std::string> result(const std::string& redirect_uri = kApp) {
    const std::string location = browse(redirect_uri);
    EXPECT_FALSE(location.empty()) << last_.status << " " << last_.body;
    return location.empty() ? std::map<std::string, std::string>{} : parse_address(location).query;
  }

  // Used where the app must not be contacted: the reply is an HTML page with status 400 and no
  // Location.
  void expect_page(const Reply& reply, const std::string& why) {
    EXPECT_EQ(reply.status, 400) << why;
    EXPECT_TRUE(reply.location.empty()) << why << ": " << reply.location;
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8") << why;
    EXPECT_NE(reply.body.find("Sign-in failed"), std::string::npos) << why;
  }

  FakeOidcProvider provider_{{.port = 0,
                              .client_id = "zenlark-test-client",
                              .client_secret = "s3cret",
                              .email = "Ann@Example.org",
                              .name = "Ann Lee & co <b>"}};
  Reply last_;
  std::string callback_;
};

TEST_F(GoogleSignInTest, TheBrowserComesBackToTheAppWithASession) {
  serve();
  auto query = result();
  ASSERT_EQ(query.count("error"), 0u) << query["error"];
  EXPECT_EQ(query["email"], "ann@example.org");
  EXPECT_EQ(query["name"], "Ann Lee & co <b>");
  auto user = session_user(query["token"]);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, "ann@example.org");
  EXPECT_EQ(user->name.value_or(""), "Ann Lee & co <b>");
  EXPECT_EQ(provider_.token_exchanges(), 1);
  EXPECT_EQ(rows("login_states"), 0) << "the state is used up";

  // The authorization request carried state, nonce and an S256 challenge, and our own callback.
  provider_.set_declining(true);  // stops at the provider's redirect back to us
  // request() does not follow the redirect, so the address sent to the provider can be examined
  // here.
  const Reply to_provider = request("GET", start_target(kApp));
  ASSERT_EQ(to_provider.status, 302);
  const auto sent = parse_address(to_provider.location).query;
  EXPECT_EQ(sent.at("redirect_uri"), config_.public_url + "/auth/google/callback");
  EXPECT_EQ(sent.at("code_challenge_method"), "S256");
  EXPECT_GE(sent.at("state").size(), 43u);
  EXPECT_GE(sent.at("nonce").size(), 43u);
  EXPECT_EQ(sent.at("client_id"), "zenlark-test-client");
}

TEST_F(GoogleSignInTest, ASecondSignInOfTheSameAccountKeepsOneUser) {
  serve();
  const auto first = result();
  // Same account, now in lower case and without a name. Both sign-ins must lead to one user, and
  // the empty name must not overwrite the stored one.
  provider_.set_identity("ann@example.org", "");
  const auto second = result();
  ASSERT_FALSE(second.at("token").empty());
  EXPECT_NE(first.at("token"), second.at("token"));
  EXPECT_EQ(second.at("name"), "Ann Lee & co <b>") << "a sign-in without a name keeps the known one";
  EXPECT_EQ(rows("users"), 1);
}

TEST_F(GoogleSignInTest, DecliningAtTheProviderIsAccessDenied) {
  provider_.set_declining(true);
  serve();
  auto query = result();
  EXPECT_EQ(query["error"], "access_denied");
  EXPECT_EQ(query.count("token"), 0u);
  EXPECT_EQ(rows("users"), 0);
  EXPECT_EQ(rows("sessions"), 0);
}

TEST_F(GoogleSignInTest, OnlyTheAppsLoopbackAddressIsARedirect) {
  serve();
  // Each entry misses the accepted form in some way, such as a remote host, a name in place of the
  // address, no port, no path, a query, a fragment, a user part or dot segments. A check by prefix
  // alone would let 127.0.0.1.evil.test through.
  const char* refused[] = {
      "https://evil.test/",          "http://evil.test:8080/",
      "http://localhost:45871/",     "http://127.0.0.1/",
      "http://127.0.0.1:45871",      "http://127.0.0.1:45871/?steal=1",
      "http://127.0.0.1:45871/#x",   "http://user@127.0.0.1:45871/",
      "http://127.0.0.1:45871/../x", "http://127.0.0.1.evil.test:1/",
      "javascript:alert(1)",         "",
  };
  for (const char* uri : refused) expect_page(request("GET", start_target(uri)), uri);
  expect_page(request("GET", "/auth/google/start"), "no redirect_uri");
  // No state is stored for a refused address, so such requests leave nothing behind.
  EXPECT_EQ(rows("login_states"), 0);
  EXPECT_EQ(provider_.token_exchanges(), 0);
}

TEST_F(GoogleSignInTest, IPv6LoopbackIsARedirectToo) {
  serve();
  const Reply reply = request("GET", start_target("http://[::1]:45871/done"));
  EXPECT_EQ(reply.status, 302);
  EXPECT_TRUE(reply.location.starts_with(provider_.issuer() + "/authorize?")) << reply.location;
}

TEST_F(GoogleSignInTest, AForgedStateShowsAPageAndGoesNowhere) {
  serve();
  expect_page(request("GET", "/auth/google/callback?state=forged&code=abc"), "a forged state");
  expect_page(request("GET", "/auth/google/callback?code=abc"), "no state");
  expect_page(request("GET", "/auth/google/callback?state=" + std::string(500, 'a')), "an oversized state");
  expect_page(request("GET", "/auth/google/callback?state=x'%20OR%20'1'%3D'1&code=abc"), "an SQL-shaped state");
  // An unknown state is turned away before its code is sent to the provider.
  EXPECT_EQ(provider_.token_exchanges(), 0);
}

TEST_F(GoogleSignInTest, AStateWorksOnce) {
  serve();
  ASSERT_FALSE(result().at("token").empty());
  ASSERT_FALSE(callback_.empty());
  // Repeats the whole callback, state and code included. The state is used up, so a page is shown
  // and the session count stays at one.
  const Reply again = get(callback_);
  expect_page(again, "a reused state");
  EXPECT_EQ(rows("sessions"), 1);
}

TEST_F(GoogleSignInTest, AStateExpires) {
  config_.login_state_lifetime = std::chrono::minutes(10);
  serve();
  // Declining makes the provider redirect back at once. The test follows each step by hand,
  // because the clock has to move between that redirect and the callback.
  provider_.set_declining(true);
  const Reply to_provider = request("GET", start_target(kApp));
  ASSERT_EQ(to_provider.status, 302);
  const Reply back = get(to_provider.location);
  ASSERT_EQ(back.status, 302);
  advance(600);
  // With a live state this callback would send access_denied to the app. After exactly ten minutes
  // the state no longer counts, so there is no app address to trust and a page is shown.
  expect_page(get(back.location), "an expired state");
}

TEST_F(GoogleSignInTest, AFaultyIdTokenMakesNoSession) {
  serve();
  const TokenFault faults[] = {TokenFault::wrong_signature, TokenFault::wrong_audience,   TokenFault::expired,
                               TokenFault::wrong_nonce,     TokenFault::unverified_email, TokenFault::wrong_issuer};
  // Each round is a full sign-in with a fresh state, and the provider spoils one property of the
  // ID token.
  for (const TokenFault fault : faults) {
    provider_.set_fault(fault);
    auto query = result();
    EXPECT_EQ(query["error"], "sign_in_failed") << static_cast<int>(fault);
    EXPECT_EQ(query.count("token"), 0u) << static_cast<int>(fault);
  }
  // One exchange for each of the six faults: every sign-in got as far as receiving a token, so it
  // was the token that was refused and not an earlier step.
  EXPECT_EQ(provider_.token_exchanges(), 6);
  EXPECT_EQ(rows("users"), 0);
  EXPECT_EQ(rows("sessions"), 0);
  provider_.set_fault(TokenFault::none);
  EXPECT_FALSE(result()["token"].empty()) << "the same server still signs in with a good token";
}

TEST_F(GoogleSignInTest, AWrongClientSecretIsRefusedByTheProvider) {
  // Only our side changes; the provider still expects its own secret.
  config_.oidc_client_secret = Secret("not-the-secret");
  serve();
  EXPECT_EQ(result()["error"], "sign_in_failed");
  EXPECT_EQ(rows("sessions"), 0);
}

TEST_F(GoogleSignInTest, TheAllowListHoldsForGoogleToo) {
  config_.allow = {"@corp.test"};
  serve();
  EXPECT_EQ(result()["error"], "not_allowed");
  EXPECT_EQ(rows("sessions"), 0);
}

TEST_F(GoogleSignInTest, WithoutAProviderTheAppHearsAtOnce) {
  config_.oidc_client_id.clear();
  serve();
  const Reply reply = request("GET", start_target(kApp));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.location, kApp + "?error=not_configured");
  // The redirect address is checked before the configuration. Otherwise a server without a
  // provider would redirect to any address it was given.
  expect_page(request("GET", start_target("https://evil.test/")), "a bad redirect still gets the page");
}

TEST_F(GoogleSignInTest, AnUnreachableProviderSendsTheAppAnError) {
  config_.oidc_issuer = "http://127.0.0.1:1";
  serve();
  const Reply reply = request("GET", start_target(kApp));
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.location, kApp + "?error=server_error");
  // The failed start leaves no login state behind.
  EXPECT_EQ(rows("login_states"), 0);
}

}  // namespace
}  // namespace tolva::server::auth::testing
