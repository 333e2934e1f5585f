/*
 * Runs coroutine handlers on a real loopback server and checks, from a blocking client, when
 * streamed bytes arrive, how a departed client is noticed and what a stop does to open
 * connections. Gates hold a handler at a chosen point while the test thread looks at the client;
 * promises carry results back from the io threads. Handlers capture both by reference, so they are
 * declared before the server, whose destructor joins the io threads before they go.
 */
#include <gtest/gtest.h>

#include <future>

#include "http/health.h"
#include "http/reply.h"
#include "test_server.h"

namespace tolva::server::http {
namespace {

using testing::Client;
using testing::Gate;
using testing::request_text;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// Built outside the handlers: GCC 12 rejects braced lists inside a co_await.
Headers event_stream() {
  return {{"Content-Type", "text/event-stream"}};
}

TEST(HttpStreaming, EachChunkReachesTheClientBeforeTheNextIsSent) {
  // While this gate is shut the handler can't reach its second chunk. A server that kept the first
  // chunk back until the stream ended would leave read_until waiting to the failure limit.
  Gate second;
  std::promise<bool> third_sent;
  Router router;
  router.add(Method::post, "/again", [](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok, event_stream());
    co_await exchange.send_chunk("event: again\n\n");
    co_await exchange.end_stream();
  });
  router.add(Method::post, "/stream", [&](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok, event_stream());
    co_await exchange.send_chunk("event: one\ndata: {}\n\n");
    co_await second.wait();  // opened by the client once it holds the first event
    co_await exchange.send_chunk("event: two\ndata: {}\n\n");
    third_sent.set_value(co_await exchange.end_stream());
  });
  TestServer server(std::move(router));
  Client client(server.port());
  client.send(request_text("POST", "/stream", "{}", "Origin: tolva://localhost\r\n"));

  ASSERT_TRUE(client.read_until("event: one\ndata: {}\n\n"));
  // read_until leaves the bytes unconsumed, so read_response below still parses this reply from
  // its status line.
  const std::string first = client.received();
  EXPECT_EQ(first.find("event: two"), std::string::npos);
  second.open();
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(third_sent.get_future().get());
  EXPECT_EQ(response->body(), "event: one\ndata: {}\n\nevent: two\ndata: {}\n\n");
  EXPECT_TRUE(response->chunked());
  EXPECT_EQ((*response)[bhttp::field::content_type], "text/event-stream");
  EXPECT_EQ((*response)["X-Accel-Buffering"], "no");
  EXPECT_EQ((*response)[bhttp::field::access_control_allow_origin], "tolva://localhost");
  EXPECT_FALSE((*response)["request-id"].empty());

  // The connection stays usable after a finished stream.
  client.send(request_text("POST", "/again", "{}"));
  auto again = client.read_response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body(), "event: again\n\n");
}

// The handler learns of the departure from the watching read, without writing.
TEST(HttpStreaming, AClientThatLeavesIsNoticedWithoutAWrite) {
  struct Case {
    const char* name;
    bool stream;  // mid-stream, or while preparing a plain reply (waiting on an upstream)
  };
  for (const Case c : {Case{"mid-stream", true}, Case{"before the reply", false}}) {
    SCOPED_TRACE(c.name);
    std::promise<Clock::time_point> noticed;
    std::promise<bool> later_write;
    std::promise<void> running;
    Gate gone;
    Router router;
    router.add(Method::post, "/wait", [&](Exchange& exchange) -> asio::awaitable<void> {
      if (c.stream) {
        co_await exchange.start_stream(Status::ok, event_stream());
        co_await exchange.send_chunk("event: ping\n\n");
      }
      // A promise takes one value and a second set_value throws, so the test relies on one notice
      // per exchange.
      exchange.on_client_gone([&] {
        noticed.set_value(Clock::now());
        gone.open();
      });
      // Signalled after the callback is registered, so the client can't leave before the handler
      // is ready to be told.
      running.set_value();
      co_await gone.wait();
      later_write.set_value(co_await exchange.send_chunk("event: late\n\n"));
    });
    TestServer server(std::move(router));
    Client client(server.port());
    client.send(request_text("POST", "/wait", "{}"));
    if (c.stream) {
      ASSERT_TRUE(client.read_until("event: ping\n\n"));
    }
    running.get_future().wait();
    // Taken before the close, so the latency covers all of it and can't be negative on a steady
    // clock.
    const auto closed = Clock::now();
    client.close();
    auto notice = noticed.get_future();
    ASSERT_EQ(notice.wait_for(testing::kFailureLimit), std::future_status::ready);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(notice.get() - closed);
    // A failure detector only: the notice follows the close in well under 100 ms, and
    // loaded machines must not fail the test.
    EXPECT_LT(latency, std::chrono::seconds(2));
    std::printf("[%s] departure noticed after %lld ms\n", c.name, static_cast<long long>(latency.count()));
    // The write after the departure must report false in both cases, also where no stream was ever
    // started.
    EXPECT_FALSE(later_write.get_future().get());
  }
}

TEST(HttpStreaming, StopEndsIdleConnectionsAndLetsAStreamFinish) {
  Gate finish;
  std::promise<void> streaming;
  Router router;
  add_health_route(router);
  router.add(Method::get, "/stream", [&](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok);
    co_await exchange.send_chunk("started");
    streaming.set_value();
    co_await finish.wait();
    co_await exchange.send_chunk(" finished");
    co_await exchange.end_stream();
  });
  TestServer server(std::move(router));
  Client idle(server.port());
  idle.send(request_text("GET", "/healthz"));
  // With its one reply read, this connection is kept alive and idle when the stop comes.
  ASSERT_TRUE(idle.read_response());
  Client busy(server.port());
  busy.send(request_text("GET", "/stream"));
  streaming.get_future().wait();

  // stop() joins the io threads, so on this thread it would block before finish.open() and the
  // held stream could not end in time.
  std::thread stopper([&] { server.stop(); });
  // The busy handler is still held at its gate here, so the idle connection must close without
  // waiting for the stream.
  EXPECT_TRUE(idle.wait_closed());
  finish.open();
  auto response = busy.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body(), "started finished");
  EXPECT_TRUE(busy.wait_closed());
  stopper.join();  // returns only once every io thread has ended
}

}  // namespace
}  // namespace tolva::server::http

namespace tolva::server::http {
namespace {

TEST(HttpStreaming, StopCutsAStreamThatOutlastsTheGracePeriod) {
  std::promise<void> streaming;
  std::promise<void> told;
  Gate gone;
  Router router;
  router.add(Method::get, "/forever", [&](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok);
    co_await exchange.send_chunk("started");
    // The only thing that opens the gate: the handler returns only if the server reports the cut
    // connection as a departed client.
    exchange.on_client_gone([&] {
      told.set_value();
      gone.open();
    });
    streaming.set_value();
    co_await gone.wait();  // never ends by itself
  });
  ServerOptions options;
  options.shutdown_grace = std::chrono::milliseconds(100);
  TestServer server(std::move(router), options);
  Client client(server.port());
  client.send(request_text("GET", "/forever"));
  streaming.get_future().wait();

  std::thread stopper([&] { server.stop(); });
  EXPECT_TRUE(client.wait_closed());
  // Checked with a time limit before the join, which has none.
  EXPECT_EQ(told.get_future().wait_for(testing::kFailureLimit), std::future_status::ready);
  stopper.join();
}

}  // namespace
}  // namespace tolva::server::http
