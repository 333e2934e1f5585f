// What admin changes holds on the next request of every running server instance:
// two instances on one database check sessions through the real session rule.
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "admin_fixture.h"
#include "app/services.h"
#include "auth/sessions.h"
#include "http/reply.h"
#include "http/test_server.h"

namespace tolva::server::admin::testing {
namespace {

using http::testing::Client;
using http::testing::request_text;
using store::testing::ok;

// One server instance: its own store connection, one route behind the session check.
class Instance {
 public:
  Instance(const Config& config, std::unique_ptr<store::Store> store)
      : store_(std::move(store), 2), services_{config, store_, system_now}, server_(routes()) {}
  std::uint16_t port() const { return server_.port(); }

 private:
  http::Router routes() {
    http::Router router;
    router.add(http::Method::get, "/v1/whoami",
               [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
                 auto session = co_await auth::require_session(exchange, services_);
                 if (!session) co_return;
                 exchange.respond(http::json_response(http::Status::ok, {{"email", session->user.email}}));
               },
               {.max_body = std::nullopt, .errors = http::ErrorStyle::anthropic});
    return router;
  }

  store::AsyncStore store_;
  Services services_;
  http::testing::TestServer server_;
};

// The status of one request with the token, on a connection kept open across changes.
unsigned status_with(Client& client, const std::string& token, std::string* body = nullptr) {
  client.send(request_text("GET", "/v1/whoami", {}, "Authorization: Bearer " + token + "\r\n"));
  auto response = client.read_response();
  if (!response) return 0;
  if (body) *body = response->body();
  return response->result_int();
}

using AdminRevocationTest = AdminTest;
STORE_BACKENDS(AdminRevocationTest);

TEST_P(AdminRevocationTest, DisableAndRevokeHoldOnTheNextRequestOfEveryInstance) {
  const Config config;
  Instance one(config, database().open());
  Instance two(config, database().open());
  const auto fay = ok(store().find_or_create_user("fay@example.org", std::nullopt, kNow));
  const auto now = system_now();
  const std::string token_one = "token-one-fay", token_two = "token-two-fay";
  for (const auto& token : {token_one, token_two}) {
    ok(store().create_session({auth::token_hash(token), fay.id, now, now + 100 * store::kDay}));
  }
  Client first(one.port());
  Client second(two.port());
  ASSERT_EQ(status_with(first, token_one), 200u);
  ASSERT_EQ(status_with(second, token_two), 200u);

  ASSERT_EQ(admin({"disable", "fay@example.org"}).exit_code, 0);
  std::string body;
  EXPECT_EQ(status_with(first, token_one, &body), 401u);
  EXPECT_NE(body.find("Session expired"), std::string::npos) << body;
  EXPECT_EQ(status_with(second, token_two), 401u);

  ASSERT_EQ(admin({"enable", "fay@example.org"}).exit_code, 0);
  EXPECT_EQ(status_with(first, token_one), 200u);
  EXPECT_EQ(status_with(second, token_two), 200u);

  const Finished revoked = admin({"revoke", "fay@example.org"});
  ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
  EXPECT_EQ(status_with(first, token_one, &body), 401u);
  EXPECT_NE(body.find("Session expired"), std::string::npos) << body;
  EXPECT_EQ(status_with(second, token_two), 401u);
  // A token revoked on one instance is refused on the other as well.
  EXPECT_EQ(status_with(second, token_one), 401u);
}

}  // namespace
}  // namespace tolva::server::admin::testing
