// The sign-in routes on a real loopback server over a fresh SQLite store, with a clock
// the test moves, and a client that speaks to them as the app and a browser would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "auth/routes.h"
#include "http/test_server.h"
#include "store/test_database.h"

namespace tolva::server::auth::testing {

struct Reply {
  int status = 0;
  nlohmann::json json;  // discarded when the body is not JSON
  std::string body;
  std::string location;
  std::string retry_after;
  std::string content_type;
};

// http://127.0.0.1:PORT/path?query split up; the query decoded.
struct Address {
  std::uint16_t port = 0;
  std::string target;  // path and query
  std::map<std::string, std::string> query;
};
Address parse_address(const std::string& url);

class SignInTest : public ::testing::Test {
 protected:
  SignInTest();
  ~SignInTest() override;

  // Starts the routes with these parts (the workers and, unless set, the fetcher are
  // filled in). Settings may change until then.
  void serve(AuthParts parts = {});

  Reply request(const std::string& method, const std::string& target, const std::string& body = {},
                const std::string& client = "198.51.100.7");
  Reply post(const std::string& path, const nlohmann::json& body, const std::string& client = "198.51.100.7") {
    return request("POST", path, body.dump(), client);
  }
  // GET on any loopback address (ours or the provider's).
  Reply get(const std::string& url);

  // The account a session token belongs to, if the token is live.
  std::optional<store::User> session_user(const std::string& token);
  std::int64_t rows(const std::string& table);

  std::uint16_t port() const { return server_->port(); }
  void advance(store::Seconds by) { clock_ += by; }

  store::testing::TestDatabase database_{store::testing::Backend::sqlite};
  Config config_;
  store::AsyncStore store_;
  std::atomic<store::Seconds> clock_;
  Services services_;
  std::unique_ptr<http::testing::TestServer> server_;
};

}  // namespace tolva::server::auth::testing
