// The provider fake as its own process (what the app's end-to-end tests start), read
// through the server's own fetcher; and the fetcher's address rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/http_fetch.h"
#include "fakes/child_process.h"

namespace tolva::server::auth {
namespace {

// Port 0 lets the system pick a free port, so the address is known only from the first line the
// child prints. The test reads that line before it asks for anything.
TEST(FakeOidcExecutableTest, PrintsItsIssuerAndServesDiscoveryAndKeys) {
  auto child = server::testing::ChildProcess::start({ZENLARK_FAKE_OIDC, "0", "client-1", "ann@example.org", "Ann"});
  ASSERT_TRUE(child.ok()) << child.error();
  auto issuer = child->read_line(std::chrono::seconds(20));
  ASSERT_TRUE(issuer.ok()) << issuer.error();
  ASSERT_TRUE(issuer->starts_with("http://127.0.0.1:")) << *issuer;

  CurlFetcher fetcher;
  auto discovery = fetcher.get(*issuer + "/.well-known/openid-configuration", "The fake's discovery document");
  ASSERT_TRUE(discovery.ok()) << discovery.error();
  EXPECT_EQ(discovery->status, 200);
  const auto document = nlohmann::json::parse(discovery->body);
  EXPECT_EQ(document.value("issuer", ""), *issuer);
  // Takes the key set's address from the discovery document, as a real client would, so a wrong
  // jwks_uri fails here.
  auto keys = fetcher.get(document.value("jwks_uri", ""), "The fake's key set");
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(nlohmann::json::parse(keys->body)["keys"].size(), 1u);
}

TEST(CurlFetcherTest, OnlyHttpsOrLoopbackIsAsked) {
  CurlFetcher fetcher;
  // One URL for each reason to refuse: plain http to a remote host, another scheme even on
  // loopback, a local file, and a user name with password on an otherwise good address.
  for (const char* url : {"http://example.com/.well-known/openid-configuration", "ftp://127.0.0.1/x",
                          "file:///etc/passwd", "http://user:pw@127.0.0.1/"}) {
    auto reply = fetcher.get(url, "The provider");
    ASSERT_FALSE(reply.ok()) << url;
    // The caller's label opens the message, so a reader learns which request failed.
    EXPECT_TRUE(reply.error().starts_with("The provider")) << reply.error();
  }
}

TEST(CurlFetcherTest, AnOversizedReplyIsRefused) {
  auto child = server::testing::ChildProcess::start({ZENLARK_FAKE_OIDC, "0", "client-1", "ann@example.org"});
  ASSERT_TRUE(child.ok()) << child.error();
  auto issuer = child->read_line(std::chrono::seconds(20));
  ASSERT_TRUE(issuer.ok()) << issuer.error();
  // A limit of 64 bytes is less than even a set with one key needs, so an ordinary reply is enough
  // to pass it. The refusal is an error, not a shortened body.
  CurlFetcher fetcher(
      {.connect_timeout = std::chrono::seconds(10), .timeout = std::chrono::seconds(20), .max_reply = 64});
  auto reply = fetcher.get(*issuer + "/jwks", "The fake's key set");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("larger than 64 bytes"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace tolva::server::auth
