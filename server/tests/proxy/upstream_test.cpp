// The upstream client against real loopback servers.
#include "proxy/upstream.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "http/test_server.h"

namespace tolva::server::proxy {
namespace {

using http::testing::TestServer;

// Waits for a condition another thread makes true; reaching the limit is a failure.
template <typename Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string url(const TestServer& server, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

TEST(UpstreamUrl, HttpsOnlyExceptLoopback) {
  for (const char* allowed : {"https://api.anthropic.com/v1/messages", "http://127.0.0.1:9/x", "http://localhost:80/",
                              "http://[::1]:8080/v1"}) {
    EXPECT_TRUE(check_upstream_url(allowed).ok()) << allowed;
  }
  for (const char* refused : {"http://api.anthropic.com/v1/messages", "http://127.0.0.1.example.com/",
                              "ftp://127.0.0.1/", "file:///etc/passwd", "not a url", ""}) {
    EXPECT_FALSE(check_upstream_url(refused).ok()) << refused;
  }
  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.url = "http://example.com/v1/messages";
  EXPECT_FALSE(client.start(request, io.get_executor()).ok());
}

TEST(UpstreamClient, PausesForASlowReaderAndLosesNothing) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 1024;  // 64 MB: far more than the sockets' buffers hold
  std::atomic<std::size_t> sent{0};
  http::Router router;
  router.add(http::Method::get, "/flood", [&sent](http::Exchange& exchange) -> http::asio::awaitable<void> {
    const http::Headers headers = {{"content-type", "application/octet-stream"}};
    if (!co_await exchange.start_stream(http::Status::ok, headers)) co_return;
    std::string chunk(kChunk, 'x');
    for (std::size_t i = 0; i < kChunks; ++i) {
      chunk[0] = static_cast<char>('a' + i % 26);
      if (!co_await exchange.send_chunk(chunk)) co_return;
      sent += kChunk;
    }
    co_await exchange.end_stream();
  });
  TestServer server(std::move(router));
  UpstreamClient client(4);
  asio::io_context io;
  UpstreamRequest request;
  request.method = "GET";
  request.url = url(server, "/flood");
  auto call = client.start(request, io.get_executor());
  ASSERT_TRUE(call.ok()) << call.error();

  // Nobody reads: the transfer must pause, and the provider must be held back.
  ASSERT_TRUE(eventually([&] { return client.paused() == 1; }));
  EXPECT_LT(sent.load(), kChunk * kChunks / 2);

  std::size_t received = 0;
  std::size_t misplaced = 0;
  int status = 0;
  UpstreamEnd end;
  auto read_all = [&]() -> asio::awaitable<void> {
    for (;;) {
      UpstreamPiece piece = co_await (*call)->next();
      if (auto* head = std::get_if<UpstreamHead>(&piece)) status = head->status;
      if (auto* chunk = std::get_if<std::string>(&piece)) {
        for (std::size_t i = 0; i < chunk->size(); ++i) {
          const std::size_t at = received + i;
          const char want = at % kChunk == 0 ? static_cast<char>('a' + (at / kChunk) % 26) : 'x';
          misplaced += (*chunk)[i] != want ? 1 : 0;
        }
        received += chunk->size();
      }
      if (auto* last = std::get_if<UpstreamEnd>(&piece)) {
        end = *last;
        co_return;
      }
    }
  };
  asio::co_spawn(io, read_all, asio::detached);
  io.run();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(end.error.empty()) << end.error;
  EXPECT_EQ(received, kChunk * kChunks);
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(client.paused(), 0u);
  EXPECT_EQ(client.active(), 0u);
}

TEST(UpstreamClient, CancelEndsTheRequestAndTheProviderSeesIt) {
  std::atomic<bool> gone{false};
  http::Router router;
  router.add(http::Method::get, "/hold", [&gone](http::Exchange& exchange) -> http::asio::awaitable<void> {
    exchange.on_client_gone([&gone] { gone = true; });
    co_await exchange.start_stream(http::Status::ok);
    co_await exchange.send_chunk("first");
    // A timer of the handler's own, so nothing outlives the server's io_context.
    http::asio::steady_timer timer(co_await http::asio::this_coro::executor);
    while (!exchange.client_gone()) {
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(http::asio::as_tuple(http::asio::use_awaitable));
    }
  });
  TestServer server(std::move(router));
  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.method = "GET";
  request.url = url(server, "/hold");
  auto call = client.start(request, io.get_executor());
  ASSERT_TRUE(call.ok());
  std::string first;
  UpstreamEnd end;
  auto run = [&]() -> asio::awaitable<void> {
    for (;;) {
      UpstreamPiece piece = co_await (*call)->next();
      if (auto* chunk = std::get_if<std::string>(&piece)) {
        first += *chunk;
        (*call)->cancel();
      }
      if (auto* last = std::get_if<UpstreamEnd>(&piece)) {
        end = *last;
        co_return;
      }
    }
  };
  asio::co_spawn(io, run, asio::detached);
  io.run();
  EXPECT_EQ(first, "first");
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(client.active(), 0u);
  EXPECT_TRUE(eventually([&] { return gone.load(); }));
}

TEST(UpstreamClient, AnUnreachableProviderEndsWithASentence) {
  std::uint16_t port = 0;
  {
    TestServer closed{http::Router{}};
    port = closed.port();
  }
  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto call = client.start(request, io.get_executor());
  ASSERT_TRUE(call.ok());
  std::vector<UpstreamPiece> pieces;
  auto run = [&]() -> asio::awaitable<void> {
    for (;;) {
      pieces.push_back(co_await (*call)->next());
      if (std::holds_alternative<UpstreamEnd>(pieces.back())) co_return;
    }
  };
  asio::co_spawn(io, run, asio::detached);
  io.run();
  ASSERT_EQ(pieces.size(), 1u);
  const auto& end = std::get<UpstreamEnd>(pieces.front());
  EXPECT_FALSE(end.cancelled);
  EXPECT_NE(end.error.find("The upstream request failed"), std::string::npos) << end.error;
  EXPECT_EQ(end.error.back(), '.');
}

}  // namespace
}  // namespace tolva::server::proxy
