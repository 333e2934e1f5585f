// Routes that read their request body piece by piece as it arrives, over plain
// HTTP and TLS: the pieces, the limits, keep-alive, and clients that leave.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "fakes/temp_dir.h"
#include "http/health.h"
#include "http/reply.h"
#include "http/tls.h"
#include "test_server.h"
#include "tls_files.h"

namespace tolva::server::http {
namespace {

using testing::Client;
using testing::Gate;
using testing::kFailureLimit;
using testing::request_text;
using testing::TestServer;

// What the handlers saw, for the test thread to wait on.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  std::string body;
  bool ended = false;
  std::string failure;
  bool gone = false;

  void reset() {
    note([](Seen& s) {
      s.runs = 0;
      s.body.clear();
      s.ended = false;
      s.failure.clear();
      s.gone = false;
    });
  }
  void note(const std::function<void(Seen&)>& change) {
    std::lock_guard lock(mutex);
    change(*this);
    changed.notify_all();
  }
  bool wait(const std::function<bool(const Seen&)>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kFailureLimit, [&] { return condition(*this); });
  }
};

// Reads the whole body, noting each piece; answers with what it read.
asio::awaitable<void> echo(Exchange& exchange, Seen& seen) {
  seen.note([](Seen& s) { ++s.runs; });
  exchange.on_client_gone([&seen] { seen.note([](Seen& s) { s.gone = true; }); });
  std::string body;
  for (;;) {
    auto piece = co_await exchange.read_body();
    if (!piece) {
      const std::string failure = piece.error();
      seen.note([&failure](Seen& s) { s.failure = failure; });
      co_return;
    }
    body += piece->bytes;
    const std::string bytes = piece->bytes;
    const bool last = piece->last;
    seen.note([&bytes, last](Seen& s) {
      s.body += bytes;
      s.ended = last;
    });
    if (last) break;
  }
  exchange.respond(json_response(Status::ok, {{"body", body}}));
}

enum class Transport { plain, tls };

class HttpBodyStreaming : public ::testing::TestWithParam<Transport> {
 protected:
  Router routes() {
    Router router;
    add_health_route(router);
    const auto echo_route = [this](Exchange& exchange) { return echo(exchange, seen_); };
    router.add(Method::post, "/upload", echo_route,
               {.max_body = 1024, .errors = ErrorStyle::plain, .stream_body = true});
    router.add(Method::post, "/v1/upload", echo_route,
               {.max_body = 1024, .errors = ErrorStyle::anthropic, .stream_body = true});
    // Takes one piece and answers without the rest.
    router.add(Method::post, "/early",
               [this](Exchange& exchange) -> asio::awaitable<void> {
                 auto piece = co_await exchange.read_body();
                 const std::string bytes = piece ? piece->bytes : std::string();
                 seen_.note([&bytes](Seen& s) { s.body = bytes; });
                 exchange.respond(json_response(Status::ok, {{"read", bytes.size()}}));
               },
               {.max_body = 1024 * 1024, .errors = ErrorStyle::plain, .stream_body = true});
    // Answers without reading the body at all (a missing session, say).
    router.add(Method::post, "/refuse",
               [](Exchange& exchange) -> asio::awaitable<void> {
                 exchange.refuse(Status::unauthorized, "Session expired — please sign in again.");
                 co_return;
               },
               {.max_body = 1024 * 1024, .errors = ErrorStyle::plain, .stream_body = true});
    // Reads the body, then waits for the client to leave.
    router.add(Method::post, "/hold",
               [this](Exchange& exchange) -> asio::awaitable<void> {
                 exchange.on_client_gone([this] { gone_.open(); });
                 for (;;) {
                   auto piece = co_await exchange.read_body();
                   if (!piece) co_return;
                   if (piece->last) break;
                 }
                 seen_.note([](Seen& s) { s.ended = true; });
                 co_await gone_.wait();
                 seen_.note([](Seen& s) { s.gone = true; });
               },
               {.max_body = 1024 * 1024, .errors = ErrorStyle::plain, .stream_body = true});
    return router;
  }

  ServerOptions options() {
    ServerOptions options;
    options.limits.max_body = 64;  // the buffered routes' default, far below the streamed routes'
    if (GetParam() == Transport::tls) {
      auto context = make_tls_context(files_.certificate.string(), files_.key.string());
      EXPECT_TRUE(context.ok());
      if (context.ok()) options.tls = *context;
    }
    return options;
  }

  std::unique_ptr<Client> connect(const TestServer& server) {
    if (GetParam() == Transport::tls)
      return std::make_unique<Client>(server.port(), testing::TlsTrust{files_.certificate});
    return std::make_unique<Client>(server.port());
  }

  Gate gone_;
  Seen seen_;
  server::testing::TempDir dir_;
  testing::TlsFiles files_ = testing::make_tls_files(dir_.path());
};

std::string head(std::string_view target, std::string_view framing) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(framing) + "\r\n\r\n";
}

std::string chunk(std::string_view data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

TEST_P(HttpBodyStreaming, TheHandlerHasEachPieceBeforeTheClientSendsTheNext) {
  TestServer server(routes(), options());
  struct Case {
    const char* framing;
    std::string first;
    std::string second;
  } cases[] = {
      {"Content-Length: 10", "hello", "world"},
      {"Transfer-Encoding: chunked", chunk("hello"), chunk("world") + "0\r\n\r\n"},
  };
  auto client = connect(server);
  for (const auto& c : cases) {
    seen_.reset();
    client->send(head("/upload", c.framing) + c.first);
    ASSERT_TRUE(seen_.wait([](const Seen& s) { return s.body == "hello"; })) << c.framing;
    {
      std::lock_guard lock(seen_.mutex);
      EXPECT_FALSE(seen_.ended) << c.framing;
    }
    client->send(c.second);
    auto reply = client->read_response();
    ASSERT_TRUE(reply) << c.framing;
    EXPECT_EQ(reply->result_int(), 200u) << c.framing;
    EXPECT_EQ(nlohmann::json::parse(reply->body(), nullptr, false)["body"], "helloworld") << c.framing;
    EXPECT_TRUE(reply->keep_alive()) << c.framing;
  }
  // Still the same connection, with a request pipelined right behind a whole body.
  client->send(request_text("POST", "/upload", std::string(1024, 'b')) + request_text("GET", "/healthz"));
  auto whole = client->read_response();
  ASSERT_TRUE(whole);
  EXPECT_EQ(nlohmann::json::parse(whole->body(), nullptr, false)["body"], std::string(1024, 'b'));
  auto healthy = client->read_response();
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->result_int(), 200u);
}

TEST_P(HttpBodyStreaming, TheRouteLimitHoldsForAnnouncedAndChunkedBodies) {
  TestServer server(routes(), options());
  struct Case {
    const char* why;
    std::string request;
    unsigned status;
    std::string anthropic_type;  // empty: the plain form
    std::string message;
    bool handler_runs;
  } cases[] = {
      {"announced", head("/upload", "Content-Length: 1025") + std::string(1025, 'a'), 413, "",
       "The request body is too large.", false},
      {"chunked",
       head("/upload", "Transfer-Encoding: chunked") + chunk(std::string(1000, 'a')) + chunk("0123456789") +
           chunk(std::string(100, 'a')) + "0\r\n\r\n",
       413, "", "The request body is too large.", true},
      {"chunked, Anthropic form",
       head("/v1/upload", "Transfer-Encoding: chunked") + chunk(std::string(1025, 'a')) + "0\r\n\r\n", 413,
       "request_too_large", "The request body is too large.", true},
      {"bad chunk", head("/upload", "Transfer-Encoding: chunked") + "zz\r\nabc\r\n", 400, "",
       "The request body is not valid.", true},
  };
  for (const auto& c : cases) {
    seen_.reset();
    auto client = connect(server);
    client->send(c.request);
    auto reply = client->read_response();
    ASSERT_TRUE(reply) << c.why;
    EXPECT_EQ(reply->result_int(), c.status) << c.why;
    EXPECT_FALSE(reply->keep_alive()) << c.why;
    const auto body = nlohmann::json::parse(reply->body(), nullptr, false);
    if (c.anthropic_type.empty()) {
      EXPECT_EQ(body["error"], c.message) << c.why << ": " << reply->body();
    } else {
      EXPECT_EQ(body["error"]["type"], c.anthropic_type) << c.why << ": " << reply->body();
      EXPECT_EQ(body["error"]["message"], c.message) << c.why << ": " << reply->body();
    }
    EXPECT_TRUE(client->wait_closed()) << c.why;
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.runs, c.handler_runs ? 1 : 0) << c.why;
    if (c.handler_runs) {
      EXPECT_EQ(seen_.failure, c.message) << c.why;
    }
  }
  // Within the limit, the same routes take bodies the buffered default would refuse.
  auto client = connect(server);
  client->send(request_text("POST", "/v1/upload", std::string(1024, 'a')));
  auto fits = client->read_response();
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result_int(), 200u);
}

TEST_P(HttpBodyStreaming, ABodyLeftUnreadEndsTheConnectionAfterTheReply) {
  TestServer server(routes(), options());
  auto early = connect(server);
  early->send(head("/early", "Content-Length: 100000") + "first");
  auto reply = early->read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 200u);
  EXPECT_FALSE(reply->keep_alive());
  EXPECT_EQ(nlohmann::json::parse(reply->body(), nullptr, false)["read"], 5);
  early->send(std::string(100000 - 5, 'r'));  // taken and dropped; no second reply
  EXPECT_TRUE(early->wait_closed());
  EXPECT_EQ(early->received().find("HTTP/1.1", 1), std::string::npos);

  // A handler that refuses before reading never invites the body.
  auto refused = connect(server);
  refused->send(head("/refuse", "Content-Length: 5000\r\nExpect: 100-continue"));
  auto refusal = refused->read_response();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->result_int(), 401u);
  EXPECT_FALSE(refusal->keep_alive());
  EXPECT_TRUE(refused->wait_closed());
  EXPECT_EQ(refused->received().find("100 Continue"), std::string::npos);
}

TEST_P(HttpBodyStreaming, ExpectContinueIsAnsweredWhenTheHandlerReads) {
  TestServer server(routes(), options());
  auto client = connect(server);
  client->send(head("/upload", "Content-Length: 4\r\nExpect: 100-continue"));
  ASSERT_TRUE(client->read_until("HTTP/1.1 100 Continue\r\n\r\n"));
  client->send("abcd");
  auto reply = client->read_response();  // the interim answer is no response of its own
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 100u);
  auto final_reply = client->read_response();
  ASSERT_TRUE(final_reply);
  EXPECT_EQ(nlohmann::json::parse(final_reply->body(), nullptr, false)["body"], "abcd");
}

TEST_P(HttpBodyStreaming, AClientThatLeavesMidBodyIsNoticed) {
  TestServer server(routes(), options());
  auto client = connect(server);
  client->send(head("/upload", "Content-Length: 100") + "part");
  ASSERT_TRUE(seen_.wait([](const Seen& s) { return s.body == "part"; }));
  client->close();
  ASSERT_TRUE(seen_.wait([](const Seen& s) { return !s.failure.empty() && s.gone; }));
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.failure, "The client went away before sending the whole body.");
  EXPECT_FALSE(seen_.ended);
}

TEST_P(HttpBodyStreaming, AClientThatLeavesAfterTheBodyIsNoticedWhileTheHandlerRuns) {
  TestServer server(routes(), options());
  auto client = connect(server);
  client->send(request_text("POST", "/hold", "the whole body"));
  ASSERT_TRUE(seen_.wait([](const Seen& s) { return s.ended; }));
  client->close();
  EXPECT_TRUE(seen_.wait([](const Seen& s) { return s.gone; }));
}

TEST_P(HttpBodyStreaming, ABodyThatStopsMovingIsCutOffAfterTheReadTimeout) {
  auto stalled_options = options();
  stalled_options.limits.read_timeout = std::chrono::milliseconds(300);
  TestServer server(routes(), stalled_options);
  auto client = connect(server);
  client->send(head("/upload", "Content-Length: 100") + "part");
  EXPECT_TRUE(client->wait_closed());
  EXPECT_EQ(client->received(), "");
  ASSERT_TRUE(seen_.wait([](const Seen& s) { return !s.failure.empty(); }));
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.body, "part");
}

INSTANTIATE_TEST_SUITE_P(Transports, HttpBodyStreaming, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "tls" : "plain"; });

}  // namespace
}  // namespace tolva::server::http
