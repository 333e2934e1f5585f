#include "auth/sessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "http/reply.h"
#include "http/test_server.h"
#include "store/test_database.h"

namespace tolva::server::auth {
namespace {

using http::testing::Client;
using http::testing::request_text;
using http::testing::TestServer;

constexpr store::Seconds kStart = 1'800'000'000;
constexpr store::Seconds kDay = 86'400;

class SessionsTest : public ::testing::Test {
 protected:
  SessionsTest()
      : database_(store::testing::Backend::sqlite),
        store_(database_.open(), 2),
        services_{config_, store_, [this] { return clock_.load(); }} {
    config_.session_idle = std::chrono::hours(24 * 30);
    config_.session_lifetime = std::chrono::hours(24 * 365);
    http::Router router;
    router.add(
        http::Method::get, "/v1/probe",
        [this](http::Exchange& exchange) -> http::asio::awaitable<void> {
          auto session = co_await require_session(exchange, services_);
          if (session) exchange.respond(http::json_response(http::Status::ok, {{"email", session->user.email}}));
        },
        {.max_body = std::nullopt, .errors = http::ErrorStyle::anthropic});
    server_ = std::make_unique<TestServer>(std::move(router));
  }

  // Its io threads end first; its io_context goes last.
  ~SessionsTest() override { server_->stop(); }

  std::string signed_in(const std::string& email) {
    auto user = store_.blocking().find_or_create_user(email, std::nullopt, clock_);
    EXPECT_TRUE(user.ok());
    std::optional<Result<std::string>> token;
    http::asio::io_context io;
    http::asio::co_spawn(
        io, [&]() -> http::asio::awaitable<void> { token = co_await start_session(services_, *user); },
        http::asio::detached);
    io.run();
    EXPECT_TRUE(token && *token) << (token && !*token ? token->error() : "");
    return token && *token ? **token : std::string();
  }

  http::bhttp::response<http::bhttp::string_body> probe(const std::string& authorization) {
    Client client(server_->port());
    client.send(request_text("GET", "/v1/probe", {},
                             authorization.empty() ? std::string() : "Authorization: " + authorization + "\r\n"));
    auto response = client.read_response();
    EXPECT_TRUE(response);
    return response ? *response : http::bhttp::response<http::bhttp::string_body>{};
  }

  void expect_expired(const std::string& authorization, const std::string& why) {
    auto response = probe(authorization);
    EXPECT_EQ(response.result(), http::Status::unauthorized) << why;
    auto body = nlohmann::json::parse(response.body(), nullptr, false);
    EXPECT_EQ(body.value("type", ""), "error") << why << ": " << response.body();
    EXPECT_EQ(body["error"].value("type", ""), "authentication_error") << why;
    EXPECT_NE(body["error"].value("message", "").find("Session expired"), std::string::npos) << why;
  }

  // The server (and its io_context) outlives the store: the store's workers post their
  // completions to it until they are joined.
  std::unique_ptr<TestServer> server_;
  store::testing::TestDatabase database_;
  Config config_;
  store::AsyncStore store_;
  std::atomic<store::Seconds> clock_{kStart};
  Services services_;
};

TEST_F(SessionsTest, TokensAreLongRandomAndKeptOnlyAsHashes) {
  const auto a = signed_in("ann@example.org");
  const auto b = signed_in("ann@example.org");
  EXPECT_GE(a.size(), 43u);  // 256 bits in base64url
  EXPECT_NE(a, b);
  auto connection = database_.connect();
  ASSERT_NE(connection, nullptr);
  auto rows = connection->query("SELECT token_hash FROM sessions", {});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) {
    EXPECT_NE(row[0], a);
    EXPECT_NE(row[0], b);
    EXPECT_TRUE(row[0] == token_hash(a) || row[0] == token_hash(b));
  }
}

TEST_F(SessionsTest, AValidBearerIsAcceptedAndRenewedByUse) {
  const auto token = signed_in("bo@example.org");
  EXPECT_EQ(probe("Bearer " + token).result(), http::Status::ok);
  EXPECT_EQ(probe("bearer  " + token + " ").result(), http::Status::ok);  // scheme in any case
  // Used every 20 days, the session outlives its 30-day idle limit.
  for (int i = 0; i < 4; ++i) {
    clock_ += 20 * kDay;
    EXPECT_EQ(probe("Bearer " + token).result(), http::Status::ok) << "after " << (i + 1) * 20 << " days";
  }
  clock_ += 31 * kDay;
  expect_expired("Bearer " + token, "idle for 31 days");
}

TEST_F(SessionsTest, EverySessionTheStoreNoLongerAcceptsGets401SessionExpired) {
  const auto token = signed_in("cy@example.org");
  expect_expired("", "no header");
  expect_expired("Basic " + token, "another scheme");
  expect_expired("Bearer ", "an empty token");
  expect_expired("Bearer " + token + "x", "an unknown token");
  expect_expired("Bearer ' OR 1=1 --", "an SQL-shaped token");

  auto user = store_.blocking().find_user("cy@example.org");
  ASSERT_TRUE(user.ok() && *user);
  ASSERT_TRUE(store_.blocking().set_user_disabled((*user)->id, true).ok());
  expect_expired("Bearer " + token, "a disabled user");
  ASSERT_TRUE(store_.blocking().set_user_disabled((*user)->id, false).ok());
  EXPECT_EQ(probe("Bearer " + token).result(), http::Status::ok);

  ASSERT_TRUE(store_.blocking().revoke_user_sessions((*user)->id).ok());
  expect_expired("Bearer " + token, "a revoked session");
}

TEST_F(SessionsTest, TheLifetimeCapsASessionUsedEveryDay) {
  config_.session_lifetime = std::chrono::hours(24 * 10);
  const auto token = signed_in("di@example.org");
  clock_ += 9 * kDay;
  EXPECT_EQ(probe("Bearer " + token).result(), http::Status::ok);
  clock_ += 2 * kDay;
  expect_expired("Bearer " + token, "past the lifetime");
}

}  // namespace
}  // namespace tolva::server::auth
