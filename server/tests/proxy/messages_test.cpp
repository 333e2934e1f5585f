// POST /v1/messages through the proxy to the Anthropic fake.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "proxy/proxy_fixture.h"

namespace tolva::server::proxy::testing {
namespace {

using nlohmann::json;
using store::QuotaKind;

template <typename Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string stream_request(const std::string& token, const json& body, const std::string& extra = {}) {
  return http::testing::request_text(
      "POST", "/v1/messages", body.dump(),
      "Content-Type: application/json\r\nAuthorization: Bearer " + token + "\r\n" + extra);
}

// A request on the same connection is read only once the handler before it has
// returned, so its reply means the first request's usage is settled.
void barrier(http::testing::Client& client) {
  client.send(http::testing::request_text("GET", "/v1/youtube-transcript", {}, {}));
  auto reply = client.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::Status::unauthorized);
}

class MessagesTest : public ProxyTest {};

TEST_F(MessagesTest, AStreamReachesTheClientEventByEvent) {
  const std::string token = sign_in("ada@example.com");
  server::testing::AnthropicBehaviour behaviour;
  behaviour.hold = true;
  behaviour.text = "Hello there, world";
  behaviour.web_searches = 2;  // only in the final message_delta
  fakes_.set_anthropic(behaviour);
  http::testing::Client client(server_->port());
  client.send(stream_request(token, message_body(true)));
  // The fake holds after the first text delta: it must reach us while it waits.
  ASSERT_TRUE(client.read_until("\"text\":\"Hello\""));
  ASSERT_TRUE(fakes_.wait_until_holding());
  EXPECT_EQ(client.received().find("message_stop"), std::string::npos);
  EXPECT_NE(client.received().find("X-Accel-Buffering: no"), std::string::npos);
  EXPECT_NE(client.received().find("text/event-stream"), std::string::npos);
  fakes_.release_stream();
  auto reply = client.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::Status::ok);
  // The events exactly as the fake sent them.
  const std::string& events = reply->body();
  for (const char* piece : {"event: message_start", "\"text\":\" there,\"", "\"text\":\" world\"",
                            "event: message_delta", "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}) {
    EXPECT_NE(events.find(piece), std::string::npos) << piece;
  }
  EXPECT_LT(events.find("message_start"), events.find("message_delta"));
  barrier(client);
  // 12 input + 3 cache read (a tenth, rounded up) from message_start, 7 output from message_delta.
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_tokens), 20);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_requests), 1);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_cache_read_tokens), 3);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_cache_write_tokens), 0);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_web_searches), 2);
}

TEST_F(MessagesTest, AJsonAnswerComesBackUnchangedAndIsCounted) {
  const std::string token = sign_in("ada@example.com");
  server::testing::AnthropicBehaviour behaviour;
  behaviour.input_tokens = 100;
  behaviour.output_tokens = 50;
  behaviour.cache_read_tokens = 21;
  behaviour.web_searches = 1;
  fakes_.set_anthropic(behaviour);
  http::testing::Client client(server_->port());
  client.send(stream_request(token, message_body(false)));
  auto reply = client.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::Status::ok);
  EXPECT_EQ((*reply)[http::bhttp::field::content_type], "application/json");
  const json body = json::parse(reply->body(), nullptr, false);
  EXPECT_EQ(body.value("id", ""), "msg_fake");
  EXPECT_EQ(body["content"][0].value("text", ""), "Hello from the fake.");
  barrier(client);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_tokens), 100 + 50 + 3);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_cache_read_tokens), 21);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_web_searches), 1);
}

TEST_F(MessagesTest, TheServersKeyGoesUpstreamAndTheClientsBearerDoesNot) {
  const std::string token = sign_in("ada@example.com");
  const auto reply = post_messages(token, message_body(false),
                                   "anthropic-beta: web-search-2025-03-05, not-allowed-beta\r\n"
                                   "x-api-key: sk-ant-the-clients-own\r\nanthropic-version: 1999-01-01\r\n");
  EXPECT_EQ(reply.result(), http::Status::ok) << reply.body();
  auto seen = fakes_.wait_for_request("/v1/messages");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers["x-api-key"], fakes_.keys().anthropic);
  EXPECT_EQ(seen->headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(seen->headers["anthropic-beta"], "web-search-2025-03-05");
  EXPECT_EQ(seen->headers.count("authorization"), 0u);
  EXPECT_EQ(seen->headers["content-type"], "application/json");
  EXPECT_EQ(seen->body, message_body(false).dump());
  for (const auto& [name, value] : seen->headers) EXPECT_EQ(value.find(token), std::string::npos) << name;
}

TEST_F(MessagesTest, NoBetaHeaderWhenNoneIsAllowed) {
  const std::string token = sign_in("ada@example.com");
  post_messages(token, message_body(false), "anthropic-beta: not-allowed-beta\r\n");
  auto seen = fakes_.wait_for_request("/v1/messages");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers.count("anthropic-beta"), 0u);
}

TEST_F(MessagesTest, RequestsThatFailTheChecksNeverGoUpstream) {
  const std::string token = sign_in("ada@example.com");
  json unknown_model = message_body(false);
  unknown_model["model"] = "claude-instant-1";
  json too_many = message_body(false, static_cast<std::int64_t>(config_.max_tokens_cap) + 1);
  json no_max = message_body(false);
  no_max.erase("max_tokens");
  struct Case {
    const char* why;
    std::string body;
  } cases[] = {{"model not allowed", unknown_model.dump()},
               {"max_tokens over the cap", too_many.dump()},
               {"no max_tokens", no_max.dump()},
               {"malformed JSON", "{\"model\": \"claude-sonnet-4-6\", "},
               {"not an object", "[1, 2]"}};
  for (const auto& c : cases) {
    const auto reply = send("POST", "/v1/messages", token, c.body, "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.result(), http::Status::bad_request) << c.why;
    const json body = json::parse(reply.body(), nullptr, false);
    EXPECT_EQ(body.value("type", ""), "error") << c.why;
    EXPECT_EQ(body["error"].value("type", ""), "invalid_request_error") << c.why;
    const std::string message = body["error"].value("message", "");
    EXPECT_FALSE(message.empty()) << c.why;
    EXPECT_EQ(message.back(), '.') << c.why;
  }
  // A body over 32 MB is refused from its length alone.
  http::testing::Client client(server_->port());
  client.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(config_.messages_max_body + 1) +
              "\r\n\r\n{\"model\":");
  auto large = client.read_response();
  ASSERT_TRUE(large);
  EXPECT_EQ(large->result(), http::Status::payload_too_large);
  EXPECT_EQ(fakes_.count("/v1/messages"), 0u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_requests), 0);
}

TEST_F(MessagesTest, UpstreamErrorsKeepTheirStatusAndBody) {
  const std::string token = sign_in("ada@example.com");
  struct Case {
    int status;
    const char* type;
  } cases[] = {{529, "overloaded_error"},
               {400, "invalid_request_error"},
               {429, "rate_limit_error"},
               {500, "api_error"},
               {403, "permission_error"}};
  for (const auto& c : cases) {
    for (bool stream : {false, true}) {
      server::testing::AnthropicBehaviour behaviour;
      behaviour.status = c.status;
      behaviour.error_type = c.type;
      behaviour.error_message = std::string("Fake says ") + c.type;
      fakes_.set_anthropic(behaviour);
      const auto reply = post_messages(token, message_body(stream));
      EXPECT_EQ(static_cast<int>(reply.result_int()), c.status) << c.type << " stream " << stream;
      EXPECT_EQ(reply.body(), json({{"type", "error"},
                                    {"error", {{"type", c.type}, {"message", std::string("Fake says ") + c.type}}}})
                                  .dump())
          << c.type;
      EXPECT_EQ(reply["retry-after"], c.status == 429 ? "7" : "") << c.type;
    }
  }
}

TEST_F(MessagesTest, AnUpstreamRefusalOfTheServersKeyIsNotASessionEnd) {
  const std::string token = sign_in("ada@example.com");
  config_.anthropic.key = Secret("sk-ant-revoked");
  const auto reply = post_messages(token, message_body(true));
  EXPECT_EQ(reply.result(), http::Status::bad_gateway);
  const json body = json::parse(reply.body(), nullptr, false);
  EXPECT_EQ(body["error"].value("type", ""), "api_error");
  EXPECT_EQ(body["error"].value("message", "").find("Session expired"), std::string::npos);
  EXPECT_EQ(fakes_.count("/v1/messages"), 1u);
}

TEST_F(MessagesTest, AClientThatLeavesMidStreamCancelsUpstreamAndPaysForWhatWasSeen) {
  const std::string token = sign_in("ada@example.com");
  server::testing::AnthropicBehaviour behaviour;
  behaviour.hold = true;
  fakes_.set_anthropic(behaviour);
  auto client = std::make_unique<http::testing::Client>(server_->port());
  client->send(stream_request(token, message_body(true)));
  ASSERT_TRUE(client->read_until("\"text\":\"Hello\""));
  const auto left = std::chrono::steady_clock::now();
  client->close();
  auto gone = fakes_.wait_for_gone();
  ASSERT_TRUE(gone);
  EXPECT_LT(gone->gone_at - left, std::chrono::milliseconds(100));
  // message_start said 12 input, 3 cache read (counted as 1) and 1 output token; no message_delta came.
  EXPECT_TRUE(eventually([&] { return used_today("ada@example.com", QuotaKind::ai_tokens) == 14; }))
      << used_today("ada@example.com", QuotaKind::ai_tokens);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_requests), 1);
  EXPECT_TRUE(eventually([&] { return parts_.upstream.active() == 0; }));
}

TEST_F(MessagesTest, AStreamTheProviderBreaksOffEndsWithAnErrorEvent) {
  const std::string token = sign_in("ada@example.com");
  server::testing::AnthropicBehaviour behaviour;
  behaviour.cut = true;
  fakes_.set_anthropic(behaviour);
  http::testing::Client client(server_->port());
  client.send(stream_request(token, message_body(true)));
  auto reply = client.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::Status::ok);
  const std::string& events = reply->body();
  EXPECT_NE(events.find("\"text\":\"Hello\""), std::string::npos);
  EXPECT_EQ(events.find("message_stop"), std::string::npos);
  const auto error = events.rfind("event: error\ndata: ");
  ASSERT_NE(error, std::string::npos) << events;
  const json data = json::parse(events.substr(error + 19, events.find('\n', error + 19) - error - 19), nullptr, false);
  EXPECT_EQ(data["error"].value("type", ""), "api_error");
  barrier(client);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_tokens), 14);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::ai_cache_read_tokens), 3);
}

// An Anthropic stand-in that answers every request with one fixed reply, for
// replies the fake does not make: cache writes, events of an odd shape.
class CannedAnthropic {
 public:
  CannedAnthropic(std::string content_type, std::string body) {
    http::Router router;
    router.add(http::Method::post, "/v1/messages",
               [content_type, body](http::Exchange& exchange) -> http::asio::awaitable<void> {
                 http::Response reply{http::Status::ok, 11};
                 reply.set(http::bhttp::field::content_type, content_type);
                 reply.body() = body;
                 reply.prepare_payload();
                 exchange.respond(std::move(reply));
                 co_return;
               },
               {.max_body = std::nullopt, .errors = http::ErrorStyle::anthropic});
    server_ = std::make_unique<http::testing::TestServer>(std::move(router));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

 private:
  std::unique_ptr<http::testing::TestServer> server_;
};

std::string sse(const std::string& data) {
  return "event: x\ndata: " + data + "\n\n";
}

TEST_F(MessagesTest, CacheTokensAndWebSearchesAreRecordedWhateverElseTheReplyHolds) {
  const std::string token = sign_in("ada@example.com");
  struct Case {
    const char* why;
    const char* content_type;
    std::string body;
    std::map<QuotaKind, std::int64_t> recorded;
  } cases[] = {
      {"a stream with events of odd shapes between the real ones",
       "text/event-stream",
       sse(R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_creation_input_tokens":200,)"
           R"("cache_read_input_tokens":50,"output_tokens":1}}})") +
           sse(R"({"type":5})") + sse(R"({"type":"message_delta","usage":{"output_tokens":"many"}})") +
           sse(R"({"type":"message_delta","usage":{"output_tokens":30,"server_tool_use":{"web_search_requests":3}}})") +
           sse(R"({"type":"message_stop"})"),
       {{QuotaKind::ai_requests, 1},
        {QuotaKind::ai_tokens, 10 + 200 + 30 + 5},
        {QuotaKind::ai_cache_write_tokens, 200},
        {QuotaKind::ai_cache_read_tokens, 50},
        {QuotaKind::ai_web_searches, 3}}},
      {"a JSON reply",
       "application/json",
       R"({"type":"message","content":[],"usage":{"input_tokens":5,"cache_creation_input_tokens":100,)"
       R"("cache_read_input_tokens":1000,"output_tokens":20,"server_tool_use":{"web_search_requests":1}}})",
       {{QuotaKind::ai_requests, 1},
        {QuotaKind::ai_tokens, 5 + 100 + 20 + 100},
        {QuotaKind::ai_cache_write_tokens, 100},
        {QuotaKind::ai_cache_read_tokens, 1000},
        {QuotaKind::ai_web_searches, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CannedAnthropic canned(c.content_type, c.body);
    config_.anthropic.base_url = canned.url();
    http::testing::Client client(server_->port());
    client.send(stream_request(token, message_body(std::string(c.content_type) == "text/event-stream")));
    auto reply = client.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::Status::ok);
    EXPECT_EQ(reply->body(), c.body);  // passed on whole, odd events too
    barrier(client);
    for (const auto& [kind, amount] : c.recorded) {
      EXPECT_EQ(used_today("ada@example.com", kind), amount) << store::quota_kind_name(kind);
    }
    clock_ += store::kDay;  // the next case on a day of its own
  }
}

TEST_F(MessagesTest, AContentBlockOfAnOddShapeIsForwardedNotAServerFailure) {
  const std::string token = sign_in("ada@example.com");
  json body = message_body(false);
  body["messages"][0]["content"] = json::array({{{"type", 3}, {"text", "Hi"}}, {{"type", nullptr}}});
  const auto reply = post_messages(token, body);
  EXPECT_EQ(reply.result(), http::Status::ok) << reply.body();
  EXPECT_EQ(fakes_.count("/v1/messages"), 1u);
}

TEST_F(MessagesTest, EveryProxyRouteNeedsASession) {
  const std::string wav_body = multipart_upload("b0undary", wav_file(1));
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::string headers;
  } cases[] = {
      {"POST", "/v1/messages", message_body(false).dump(), "Content-Type: application/json\r\n"},
      {"POST", "/v1/transcribe", wav_body, "Content-Type: multipart/form-data; boundary=b0undary\r\n"},
      {"GET", "/v1/youtube-transcript?url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ", "", ""},
  };
  for (const auto& c : cases) {
    for (const char* token : {"", "not-a-session-token"}) {
      const auto reply = send(c.method, c.target, token, c.body, c.headers);
      EXPECT_EQ(reply.result(), http::Status::unauthorized) << c.target;
      EXPECT_NE(reply.body().find("Session expired"), std::string::npos) << c.target << ": " << reply.body();
    }
  }
  EXPECT_TRUE(fakes_.requests().empty());
}

}  // namespace
}  // namespace tolva::server::proxy::testing
