#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
  const auto size = [](Exchange& exchange) -> asio::awaitable<void> {
    exchange.respond(json_response(Status::ok, {{"bytes", exchange.request().body().size()}}));
    co_return;
  };
  router.add(Method::post, "/small", size);
  router.add(Method::post, "/v1/large", size, {.max_body = 8 * 1024, .errors = ErrorStyle::anthropic});
  return router;
}

ServerOptions options() {
  ServerOptions options;
  options.limits.max_header = 2048;
  options.limits.max_body = 1024;
  // Short, so that the slow-sender case ends soon; the others send whole requests at once.
  options.limits.read_timeout = std::chrono::milliseconds(400);
  return options;
}

std::string chunked(std::size_t total) {
  std::string body;
  for (std::size_t sent = 0; sent < total; sent += 512) body += "200\r\n" + std::string(512, 'c') + "\r\n";
  return body + "0\r\n\r\n";
}

TEST(HttpLimits, BodiesWithinTheirRouteLimitAreTakenLargerOnesGet413) {
  TestServer server(routes(), options());
  struct Case {
    std::string request;
    unsigned status;
    std::string anthropic_type;  // empty: plain form
  };
  const std::vector<Case> cases{
      {request_text("POST", "/small", std::string(1024, 'a')), 200, ""},
      {request_text("POST", "/small", std::string(1025, 'a')), 413, ""},
      {request_text("POST", "/v1/large", std::string(8 * 1024, 'a')), 200, ""},
      {request_text("POST", "/v1/large", std::string(8 * 1024 + 1, 'a')), 413, "request_too_large"},
      // Announced but never sent: refused on the header alone.
      {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413, ""},
      {"POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(1024), 200, ""},
      {"POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(4096), 413, ""},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'), 413, ""},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.send(c.request);
    auto response = client.read_response();
    ASSERT_TRUE(response) << c.request.substr(0, 80);
    EXPECT_EQ(response->result_int(), c.status) << c.request.substr(0, 80);
    EXPECT_FALSE((*response)["request-id"].empty());
    const auto body = nlohmann::json::parse(response->body(), nullptr, false);
    if (c.status == 413) {
      EXPECT_FALSE(response->keep_alive());
      if (c.anthropic_type.empty()) {
        EXPECT_EQ(body["error"], "The request body is too large.") << response->body();
      } else {
        EXPECT_EQ(body["error"]["type"], c.anthropic_type) << response->body();
      }
      EXPECT_TRUE(client.wait_closed());
    }
  }
}

TEST(HttpLimits, MalformedRequestsGetAClear4xxAndTheServerGoesOn) {
  TestServer server(routes(), options());
  struct Case {
    std::string bytes;
    unsigned status;
    std::string error;
  };
  const std::vector<Case> cases{
      {"GARBAGE\r\n\r\n", 400, "The request is not valid HTTP."},
      {"GET /healthz HTTP/9.9\r\n\r\n", 400, "The request is not valid HTTP."},
      {"GET /healthz HTTP/1.1\r\nBad Header Line\r\n\r\n", 400, "The request is not valid HTTP."},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400,
       "The request is not valid HTTP."},
      {"GET /healthz HTTP/1.1\r\nX-Big: " + std::string(4096, 'h') + "\r\n\r\n", 431,
       "The request headers are too large."},
      {"POST /small HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nzzz\r\n", 400, ""},
      {"POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nnot-hex\r\n\r\n", 400,
       "The request body is not valid."},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.send(c.bytes);
    auto response = client.read_response();
    ASSERT_TRUE(response) << c.bytes.substr(0, 40);
    EXPECT_EQ(response->result_int(), c.status) << c.bytes.substr(0, 40);
    if (!c.error.empty()) {
      EXPECT_EQ(nlohmann::json::parse(response->body(), nullptr, false)["error"], c.error) << response->body();
    }
    EXPECT_FALSE((*response)["request-id"].empty());
    EXPECT_TRUE(client.wait_closed());
  }
  Client after(server.port());
  after.send(request_text("GET", "/healthz"));
  auto healthy = after.read_response();
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->result_int(), 200u);
}

TEST(HttpLimits, SlowOrSilentSendersAreCutOffAfterTheReadTimeout) {
  TestServer server(routes(), options());
  Client silent(server.port());  // connects and sends nothing
  Client partial(server.port());
  partial.send("GET /healthz HTTP/1.1\r\nHost: x\r\n");  // headers never finish
  Client body(server.port());
  body.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part");
  Client idle(server.port());  // an idle keep-alive connection after one answer
  idle.send(request_text("GET", "/healthz"));
  ASSERT_TRUE(idle.read_response());

  for (Client* client : {&silent, &partial, &body, &idle}) EXPECT_TRUE(client->wait_closed());
  EXPECT_EQ(partial.received(), "");
  EXPECT_EQ(body.received(), "");
}

TEST(HttpLimits, ExpectContinueIsAnsweredBeforeTheBody) {
  TestServer server(routes(), options());
  Client client(server.port());
  client.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(client.read_until("HTTP/1.1 100 Continue\r\n\r\n"));
  client.send("abcd");
  ASSERT_TRUE(client.read_until("\"bytes\":4"));
}

}  // namespace
}  // namespace tolva::server::http
