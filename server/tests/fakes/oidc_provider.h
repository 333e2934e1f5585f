// An OpenID Connect provider on loopback that speaks the real wire forms: discovery,
// an authorize endpoint that sends the browser back at once (no login page), a token
// endpoint that checks the code, the client's credentials and the PKCE verifier and
// answers an RS256-signed ID token, and the JWKS. Tests can make it decline or issue
// faulty ID tokens.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/oidc_keys.h"
#include "http/server.h"

namespace tolva::server::testing {

enum class TokenFault {
  none,
  wrong_signature,  // signed by a key the JWKS does not hold, under the published key id
  wrong_audience,
  expired,
  wrong_nonce,
  unverified_email,
  wrong_issuer,
};

struct FakeOidcOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string client_id = "zenlark-test-client";
  std::string client_secret;  // empty: any secret is accepted
  std::string email = "ann@example.org";
  std::string name = "Ann Lee";  // empty: the ID token has no name
};

class FakeOidcProvider {
 public:
  explicit FakeOidcProvider(FakeOidcOptions options = {});
  ~FakeOidcProvider();
  FakeOidcProvider(const FakeOidcProvider&) = delete;
  FakeOidcProvider& operator=(const FakeOidcProvider&) = delete;

  // http://127.0.0.1:PORT, also the issuer.
  const std::string& issuer() const { return issuer_; }

  void set_declining(bool decline) { declining_ = decline; }
  void set_fault(TokenFault fault) { fault_ = fault; }
  void set_identity(std::string email, std::string name);
  int token_exchanges() const { return token_exchanges_; }

 private:
  struct Grant {
    std::string redirect_uri;
    std::string nonce;
    std::string challenge;
  };
  http::Router routes();
  std::string id_token(const Grant& grant);

  FakeOidcOptions options_;
  TestRsaKey key_;
  TestRsaKey stranger_;
  std::string issuer_;
  std::atomic<bool> declining_{false};
  std::atomic<TokenFault> fault_{TokenFault::none};
  std::atomic<int> token_exchanges_{0};
  std::mutex mutex_;
  std::map<std::string, Grant> grants_;  // by code, each taken once
  boost::asio::io_context io_;
  std::unique_ptr<http::Server> server_;
  std::vector<std::thread> threads_;
};

// Decodes application/x-www-form-urlencoded text ("+" is a space).
std::map<std::string, std::string> parse_form(std::string_view form);

}  // namespace tolva::server::testing
