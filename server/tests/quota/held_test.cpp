// A held reservation is settled on every path: a handler that throws between the
// reservation and its settlement leaves the use it had seen, not the estimate.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "http/reply.h"
#include "proxy/proxy_fixture.h"
#include "quota/quota.h"

namespace tolva::server::quota {
namespace {

using proxy::testing::ProxyTest;
using store::QuotaKind;

constexpr std::int64_t kEstimate = 1000;

class HeldTest : public ProxyTest {
 protected:
  HeldTest() {
    http::Router router;
    router.add(http::Method::post, "/held", [this](http::Exchange& exchange) { return handle(exchange); },
               {.max_body = std::nullopt, .errors = http::ErrorStyle::anthropic});
    held_server_ = std::make_unique<http::testing::TestServer>(std::move(router));
  }

  // Reserves a request and kEstimate tokens, reports `seen_`, then throws or settles.
  asio::awaitable<void> handle(http::Exchange& exchange) {
    std::vector<Need> needs;
    needs.push_back({QuotaKind::ai_requests, 1});
    needs.push_back({QuotaKind::ai_tokens, kEstimate});
    auto held = co_await hold(exchange, services_, owner_, std::move(needs));
    if (!held) co_return;
    held->saw(seen_);
    if (throws_) throw std::runtime_error("an injected failure");
    co_await held->settle(exchange);
    exchange.respond(http::json_response(http::Status::ok, nlohmann::json::object()));
  }

  unsigned post() {
    http::testing::Client client(held_server_->port());
    client.send(http::testing::request_text("POST", "/held", "{}", "Content-Type: application/json\r\n"));
    auto reply = client.read_response();
    return reply ? reply->result_int() : 0;
  }

  // The settlement of a thrown request runs on the store's workers, after the reply may have gone.
  bool settles_to(QuotaKind kind, std::int64_t amount) {
    const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
    while (used_today("ada@example.com", kind) != amount) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::int64_t owner_ = 0;
  std::vector<store::Usage> seen_;
  bool throws_ = true;
  std::unique_ptr<http::testing::TestServer> held_server_;
};

TEST_F(HeldTest, AThrowingHandlerSettlesWithWhatItSaw) {
  sign_in("ada@example.com");
  owner_ = user_id("ada@example.com");
  config_.quota_ai_tokens = {std::nullopt, kEstimate};
  struct Case {
    const char* why;
    std::vector<store::Usage> seen;
    std::int64_t requests, tokens, searches;
  } cases[] = {
      {"nothing seen: released", {}, 0, 0, 0},
      {"part of an answer seen",
       {{QuotaKind::ai_requests, 1}, {QuotaKind::ai_tokens, 30}, {QuotaKind::ai_web_searches, 2}},
       1,
       30,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    seen_ = c.seen;
    throws_ = true;
    EXPECT_EQ(post(), 500u);
    EXPECT_TRUE(settles_to(QuotaKind::ai_tokens, c.tokens)) << used_today("ada@example.com", QuotaKind::ai_tokens);
    EXPECT_TRUE(settles_to(QuotaKind::ai_requests, c.requests));
    EXPECT_TRUE(settles_to(QuotaKind::ai_web_searches, c.searches));
    // The estimate is free again: the next request's whole reservation fits while the seen use stays.
    config_.quota_ai_tokens = {std::nullopt, c.tokens + kEstimate};
    seen_.clear();
    throws_ = false;
    EXPECT_EQ(post(), 200u);
    clock_ += store::kDay;  // the next case starts on a fresh day
  }
}

TEST_F(HeldTest, ASettledReservationIsNotSettledAgainOnTheWayOut) {
  sign_in("ada@example.com");
  owner_ = user_id("ada@example.com");
  seen_ = {{QuotaKind::ai_requests, 1}, {QuotaKind::ai_tokens, 40}};
  throws_ = false;
  EXPECT_EQ(post(), 200u);
  EXPECT_EQ(post(), 200u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_tokens), 80);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_requests), 2);
}

}  // namespace
}  // namespace tolva::server::quota
