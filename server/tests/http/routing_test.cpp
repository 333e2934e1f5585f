/*
 * Sends raw requests over loopback sockets to a real server and checks the status, headers and
 * body that come back. routes() builds the handlers shared by all tests but the racing one, and
 * each test starts its own TestServer, so no connection carries over. Routing, refusals,
 * keep-alive and pipelining come first; the HttpCors tests then send Origin headers and look at
 * which replies name the origin.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>

#include "http/health.h"
#include "http/reply.h"
#include "test_server.h"

namespace tolva::server::http {
namespace {

using testing::Client;
using testing::request_text;
using testing::TestServer;

Router routes() {
  Router router;
  add_health_route(router);
  router.add(Method::post, "/echo", [](Exchange& exchange) -> asio::awaitable<void> {
    auto body = exchange.json_body();
    // Without a body the handler ends silently, yet the table expects 400 and not the 500 of
    // /silent: json_body() must have put its refusal into the exchange by then.
    if (body) exchange.respond(json_response(Status::ok, {{"got", *body}, {"q", exchange.query("q").value_or("-")}}));
    co_return;
  });
  // A refusal here takes the nested shape: "quota_exceeded" lands in error.type and the sentence
  // in error.message, while the other routes' refusals have the sentence alone under "error".
  router.add(Method::post, "/v1/messages",
             [](Exchange& exchange) -> asio::awaitable<void> {
               exchange.refuse(Status::too_many_requests, "You've reached today's limit for answers.",
                               "quota_exceeded");
               co_return;
             },
             {.max_body = std::nullopt, .errors = ErrorStyle::anthropic});
  router.add(Method::get, "/throws", [](Exchange&) -> asio::awaitable<void> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception comes out when the result is awaited and not from the call.
    throw std::runtime_error("boom");
    co_return;
  });
  router.add(Method::get, "/silent", [](Exchange&) -> asio::awaitable<void> { co_return; });
  return router;
}

nlohmann::json json_of(const Response& response) {
  // With exceptions off, a body that isn't JSON becomes a discarded value, so the comparison fails
  // and the test goes on.
  return nlohmann::json::parse(response.body(), nullptr, false);
}

TEST(HttpRouting, AnswersAndRefusalsOnOneKeepAliveConnection) {
  TestServer server(routes());
  Client client(server.port());
  struct Case {
    std::string request;
    unsigned status;
    nlohmann::json body;
  };
  // The cases share one connection, so a refusal that closed it or left request bytes behind would
  // break those after it. /nowhere and /v1/nowhere match no route yet get different error shapes,
  // so the path must decide the style there.
  const std::vector<Case> cases{
      {request_text("GET", "/healthz"), 200, {{"status", "ok"}}},
      {request_text("GET", "/healthz?probe=1"), 200, {{"status", "ok"}}},
      {request_text("POST", "/echo?q=a%20b", R"({"x":1})"), 200, {{"got", {{"x", 1}}}, {"q", "a b"}}},
      {request_text("POST", "/echo", "{not json"), 400, {{"error", "The request body is not a JSON object."}}},
      {request_text("POST", "/echo", "[1,2]"), 400, {{"error", "The request body is not a JSON object."}}},
      {request_text("GET", "/nowhere"), 404, {{"error", "There is nothing at this address."}}},
      {request_text("GET", "/v1/nowhere"),
       404,
       {{"type", "error"}, {"error", {{"type", "not_found_error"}, {"message", "There is nothing at this address."}}}}},
      {request_text("DELETE", "/healthz"), 405, {{"error", "This address does not take DELETE."}}},
      {request_text("POST", "/v1/messages", "{}"),
       429,
       {{"type", "error"},
        {"error", {{"type", "quota_exceeded"}, {"message", "You've reached today's limit for answers."}}}}},
      {request_text("GET", "/throws"), 500, {{"error", "The server could not answer this request."}}},
      {request_text("GET", "/silent"), 500, {{"error", "The server could not answer this request."}}},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    client.send(c.request);
    auto response = client.read_response();
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->result_int(), c.status) << c.request;
    EXPECT_EQ(json_of(*response), c.body) << c.request << response->body();
    EXPECT_EQ((*response)[bhttp::field::content_type], "application/json");
    const std::string id((*response)["request-id"]);
    EXPECT_EQ(id.rfind("req_", 0), 0u) << c.request;
    EXPECT_TRUE(ids.insert(id).second) << "repeated request id " << id;
    EXPECT_TRUE(response->keep_alive()) << c.request;
  }
  client.send(request_text("DELETE", "/healthz"));
  auto refused = client.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[bhttp::field::allow], "GET");
}

TEST(HttpRouting, ConnectionCloseIsHonoured) {
  TestServer server(routes());
  Client client(server.port());
  client.send(request_text("GET", "/healthz", {}, "Connection: close\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->keep_alive());
  EXPECT_TRUE(client.wait_closed());
}

TEST(HttpRouting, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server(routes());
  Client client(server.port());
  // One send carries all three, so the later requests can already be waiting in the server while
  // the first is handled; the values 1 and 2 would show a swap.
  client.send(request_text("POST", "/echo", R"({"n":1})") + request_text("POST", "/echo", R"({"n":2})") +
              request_text("GET", "/healthz"));
  for (const nlohmann::json& expected :
       {nlohmann::json{{"got", {{"n", 1}}}, {"q", "-"}}, nlohmann::json{{"got", {{"n", 2}}}, {"q", "-"}},
        nlohmann::json{{"status", "ok"}}}) {
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(json_of(*response), expected);
  }
}

// The connection reads while a handler runs; bytes of the next request that arrive
// just as the handler ends must be kept for it, not dropped with the watching read.
TEST(HttpRouting, ARequestArrivingAsTheHandlerEndsIsNotLost) {
  testing::Gate* gate = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  Router router;
  add_health_route(router);
  router.add(Method::get, "/hold", [&](Exchange& exchange) -> asio::awaitable<void> {
    // The gate lives in the coroutine's frame, and each round needs a new one, since a Gate can't
    // be closed again.
    testing::Gate own;
    {
      std::lock_guard lock(mutex);
      gate = &own;
    }
    changed.notify_all();
    co_await own.wait();
    {
      // Cleared before the frame goes, or the next round could pass its wait at once with a
      // pointer to a destroyed gate.
      std::lock_guard lock(mutex);
      gate = nullptr;
    }
    exchange.respond(json_response(Status::ok, {{"held", true}}));
  });
  TestServer server(std::move(router));
  Client client(server.port());
  // One round may miss the moment when the handler's end and the new bytes meet, so the race is
  // run many times.
  for (int round = 0; round < 300; ++round) {
    client.send(request_text("GET", "/hold"));
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return gate != nullptr; });
      // Sent while the handler is still held, so the bytes reach the server around its end. open()
      // runs under the mutex: the handler needs that mutex before it can finish, so its gate can't
      // be destroyed during the call.
      client.send(request_text("GET", "/healthz"));
      gate->open();
    }
    auto held = client.read_response();
    auto health = client.read_response();
    ASSERT_TRUE(held && health) << "round " << round;
    ASSERT_EQ(health->body(), R"({"status":"ok"})") << "round " << round;
  }
}

class HttpCors : public ::testing::Test {
 protected:
  TestServer server_{routes()};
};

TEST_F(HttpCors, PreflightIsAnsweredOnlyForTheConfiguredOrigins) {
  for (const std::string origin : {"tolva://localhost", "https://tolva.localhost"}) {
    Client client(server_.port());
    // routes() has no OPTIONS handler, so the 204 comes from the server itself. The requested
    // headers come back as the allowed ones, and Vary keeps a cache from giving one origin's reply
    // to another.
    client.send(request_text("OPTIONS", "/v1/messages", {},
                             "Origin: " + origin +
                                 "\r\nAccess-Control-Request-Method: POST\r\n"
                                 "Access-Control-Request-Headers: authorization, content-type, x-stainless-os\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 204u);
    EXPECT_EQ((*response)[bhttp::field::access_control_allow_origin], origin);
    EXPECT_EQ((*response)[bhttp::field::access_control_allow_methods], "POST, OPTIONS");
    EXPECT_EQ((*response)[bhttp::field::access_control_allow_headers], "authorization, content-type, x-stainless-os");
    EXPECT_EQ((*response)[bhttp::field::vary], "Origin");
  }
  // The origin must match as a whole: a longer host and an added port are refused, as is the
  // "null" browsers send for an opaque origin.
  for (const std::string origin :
       {"https://evil.example", "tolva://localhost.evil", "null", "https://tolva.localhost:1"}) {
    Client client(server_.port());
    client.send(request_text("OPTIONS", "/v1/messages", {},
                             "Origin: " + origin + "\r\nAccess-Control-Request-Method: POST\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 403u) << origin;
    EXPECT_EQ(response->count(bhttp::field::access_control_allow_origin), 0u) << origin;
  }
}

TEST_F(HttpCors, RepliesNameTheOriginAndExposeTheSdkHeaders) {
  Client client(server_.port());
  client.send(request_text("GET", "/healthz", {}, "Origin: https://tolva.localhost\r\n"));
  auto allowed = client.read_response();
  ASSERT_TRUE(allowed);
  EXPECT_EQ((*allowed)[bhttp::field::access_control_allow_origin], "https://tolva.localhost");
  EXPECT_EQ((*allowed)[bhttp::field::access_control_expose_headers], "request-id, retry-after");

  // Refusals carry them too, or the page could not read the refusal's sentence.
  client.send(request_text("POST", "/v1/messages", "{}", "Origin: tolva://localhost\r\n"));
  auto refusal = client.read_response();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->result_int(), 429u);
  EXPECT_EQ((*refusal)[bhttp::field::access_control_allow_origin], "tolva://localhost");

  // An unknown origin still gets its 200: it is the browser that keeps the reply from the page
  // when the header is absent.
  client.send(request_text("GET", "/healthz", {}, "Origin: https://evil.example\r\n"));
  auto other = client.read_response();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->result_int(), 200u);
  EXPECT_EQ(other->count(bhttp::field::access_control_allow_origin), 0u);
  EXPECT_EQ(other->count(bhttp::field::access_control_expose_headers), 0u);
}

}  // namespace
}  // namespace tolva::server::http
