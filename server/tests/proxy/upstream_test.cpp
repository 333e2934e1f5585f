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
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "http/reply.h"
#include "http/test_server.h"

namespace tolva::server::proxy {
namespace {

using http::testing::Gate;
using http::testing::TestServer;

// Waits for a condition another thread makes true; reaching the limit is a failure.
template <typename Condition>
bool eventually(Condition condition) {
  // The condition runs on the calling thread, so whatever it reads must be atomic or locked inside
  // its own call. It is tried before the clock is looked at, so one that already holds returns
  // true without any sleep.
  const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The path is joined straight onto the port, so it must begin with a slash. The loopback address
// is what lets a plain http URL through check_upstream_url.
std::string url(const TestServer& server, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

TEST(UpstreamUrl, HttpsOnlyExceptLoopback) {
  for (const char* allowed : {"https://api.anthropic.com/v1/messages", "http://127.0.0.1:9/x", "http://localhost:80/",
                              "http://[::1]:8080/v1"}) {
    EXPECT_TRUE(check_upstream_url(allowed).ok()) << allowed;
  }
  // "127.0.0.1.example.com" only begins like a loopback address, so the check has to judge the
  // whole host and not a prefix. A loopback host does not help another scheme either, as the ftp
  // case shows.
  for (const char* refused : {"http://api.anthropic.com/v1/messages", "http://127.0.0.1.example.com/",
                              "ftp://127.0.0.1/", "file:///etc/passwd", "not a url", ""}) {
    EXPECT_FALSE(check_upstream_url(refused).ok()) << refused;
  }
  // The client applies the same rule itself: start() returns the failure directly, and io is never
  // run here.
  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.url = "http://example.com/v1/messages";
  EXPECT_FALSE(client.start(request, io.get_executor()).ok());
}

// Runs in two phases. First nobody calls next(), so the transfer has to stop by itself; then a
// coroutine drains it and checks every byte, which proves that pausing and resuming neither drops
// nor repeats data.
TEST(UpstreamClient, PausesForASlowReaderAndLosesNothing) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 1024;  // 64 MB: far more than the sockets' buffers hold
  // Atomic because the handler adds to it while the test thread reads it.
  std::atomic<std::size_t> sent{0};
  http::Router router;
  router.add(http::Method::get, "/flood", [&sent](http::Exchange& exchange) -> http::asio::awaitable<void> {
    const http::Headers headers = {{"content-type", "application/octet-stream"}};
    if (!co_await exchange.start_stream(http::Status::ok, headers)) co_return;
    std::string chunk(kChunk, 'x');
    for (std::size_t i = 0; i < kChunks; ++i) {
      // Stamps each chunk with a letter that cycles through the alphabet, so chunk 0 starts with
      // 'a', chunk 1 with 'b' and chunk 26 with 'a' again. The reader works out the same letter
      // from the offset alone.
      chunk[0] = static_cast<char>('a' + i % 26);
      if (!co_await exchange.send_chunk(chunk)) co_return;
      // Counted only after send_chunk has succeeded, so a send that is still held back is not
      // included.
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
  // Half of the body is 32 MiB. Had the client kept taking data without a reader, the handler
  // could have run on towards the full 64 MiB.
  EXPECT_LT(sent.load(), kChunk * kChunks / 2);

  std::size_t received = 0;
  std::size_t misplaced = 0;
  int status = 0;
  UpstreamEnd end;
  // The lambda captures locals by reference, which is sound because io.run() below does not return
  // until the coroutine has finished.
  auto read_all = [&]() -> asio::awaitable<void> {
    for (;;) {
      UpstreamPiece piece = co_await (*call)->next();
      if (auto* head = std::get_if<UpstreamHead>(&piece)) status = head->status;
      if (auto* chunk = std::get_if<std::string>(&piece)) {
        for (std::size_t i = 0; i < chunk->size(); ++i) {
          const std::size_t at = received + i;
          // Pieces may be cut differently from the chunks that were sent, so the expected byte
          // comes from the absolute offset: 65536 is the start of chunk 1 and wants 'b', while
          // 65537 wants 'x'.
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
  // Runs the reader on this thread until it has seen UpstreamEnd, so the plain variables can be
  // read afterwards without a lock.
  io.run();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(end.error.empty()) << end.error;
  // The total is needed beside the byte check: a loss at the very end, or of exactly 26 chunks,
  // would leave every remaining byte matching its expected letter.
  EXPECT_EQ(received, kChunk * kChunks);
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(client.paused(), 0u);
  EXPECT_EQ(client.active(), 0u);
}

// The handler never ends its stream, so the request can finish only through the cancel that the
// reader issues on the first chunk.
TEST(UpstreamClient, CancelEndsTheRequestAndTheProviderSeesIt) {
  std::atomic<bool> gone{false};
  http::Router router;
  router.add(http::Method::get, "/hold", [&gone](http::Exchange& exchange) -> http::asio::awaitable<void> {
    exchange.on_client_gone([&gone] { gone = true; });
    co_await exchange.start_stream(http::Status::ok);
    co_await exchange.send_chunk("first");
    // A timer of the handler's own, so nothing outlives the server's io_context.
    http::asio::steady_timer timer(co_await http::asio::this_coro::executor);
    // Polls every 2 ms and leaves once the client is gone, which lets the handler finish before
    // its server is destroyed.
    while (!exchange.client_gone()) {
      timer.expires_after(std::chrono::milliseconds(2));
      // as_tuple delivers the wait's error as a value, so an aborted wait does not throw out of
      // the handler.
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
        // Cancelling does not leave the loop: the reader goes on calling next() until UpstreamEnd
        // arrives, and that piece carries the cancelled flag.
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
  // The server notices the closed connection on its own thread, possibly after the client's side
  // has ended, so this is polled and not checked once.
  EXPECT_TRUE(eventually([&] { return gone.load(); }));
}

// The byte an upload carries at `at`: a misplaced, lost or repeated piece shows.
char upload_byte(std::size_t at) {
  // The added at / 65536 shifts the alphabet by one step every 64 KiB. Offset 65535 gives 'p', and
  // 65536 gives (65536 + 1) % 26 = 17, which is 'r', skipping the 'q' a plain cycle would have.
  return static_cast<char>('a' + (at + at / 65536) % 26);
}

// Bytes depend on the absolute offset, so pieces of different sizes join into one continuous
// pattern that the receiver can check however it is cut.
std::string upload_piece(std::size_t from, std::size_t size) {
  std::string piece(size, '\0');
  for (std::size_t i = 0; i < size; ++i) piece[i] = upload_byte(from + i);
  return piece;
}

TEST(UpstreamClient, AStreamedBodyGoesOutAsTheCallerWritesIt) {
  constexpr std::size_t kFirst = 1000;
  constexpr std::size_t kPiece = 64 * 1024;
  // 1000 + 48 * 65536 = 3146728 bytes. The odd first piece keeps the later ones off the 64 KiB
  // boundaries of the pattern.
  constexpr std::size_t kTotal = kFirst + 48 * kPiece;  // 3 MB
  constexpr std::size_t kUploadChunks = 4;
  // The same upload runs twice: once with its exact size announced, and once with -1, where the
  // size is unknown and the body must go out chunked.
  for (const std::int64_t announced : {static_cast<std::int64_t>(kTotal), std::int64_t{-1}}) {
    SCOPED_TRACE(announced < 0 ? "chunked" : "with a length");
    // The gate and the counter are declared before the server, so they are destroyed after it and
    // the handler's references stay valid.
    Gate first_arrived;
    std::atomic<std::size_t> arrived{0};
    http::Router router;
    router.add(http::Method::post, "/upload",
               [&](http::Exchange& exchange) -> http::asio::awaitable<void> {
                 std::size_t misplaced = 0;
                 for (;;) {
                   auto piece = co_await exchange.read_body();
                   if (!piece) co_return;
                   for (std::size_t i = 0; i < piece->bytes.size(); ++i) {
                     // arrived still holds the count from before this piece, because it is raised
                     // only after the loop; arrived + i is therefore the byte's offset in the
                     // whole body.
                     misplaced += piece->bytes[i] != upload_byte(arrived + i) ? 1 : 0;
                   }
                   arrived += piece->bytes.size();
                   if (arrived >= kFirst) first_arrived.open();
                   if (piece->last) break;
                 }
                 // The handler reports what it received as JSON, so the checks on length and
                 // framing are made on the test's side.
                 const auto& request = exchange.request();
                 const nlohmann::json seen = {{"bytes", arrived.load()},
                                              {"misplaced", misplaced},
                                              {"length", std::string(request[http::bhttp::field::content_length])},
                                              {"chunked", request.chunked()}};
                 exchange.respond(http::json_response(http::Status::ok, seen));
               },
               {.max_body = 64 * 1024 * 1024, .errors = http::ErrorStyle::plain, .stream_body = true});
    TestServer server(std::move(router));
    UpstreamClient client(64, kUploadChunks);
    asio::io_context io;
    UpstreamRequest request;
    request.url = url(server, "/upload");
    request.streamed_body_size = announced;
    auto call = client.start(request, io.get_executor());
    ASSERT_TRUE(call.ok()) << call.error();

    std::size_t arrived_before_second = 0;
    bool all_sent = false;
    int status = 0;
    std::string reply;
    auto run = [&]() -> asio::awaitable<void> {
      if (!co_await (*call)->send_body(upload_piece(0, kFirst))) co_return;
      // The provider has the first piece while the rest does not exist yet.
      co_await first_arrived.wait();
      // Exactly 1000 bytes exist at this point, and the gate opens only once that many have
      // arrived, so any other value would mean lost or invented data.
      arrived_before_second = arrived.load();
      for (std::size_t at = kFirst; at < kTotal; at += kPiece) {
        if (!co_await (*call)->send_body(upload_piece(at, kPiece))) co_return;
      }
      // With no announced length, this call is what tells the client that the body is complete.
      all_sent = co_await (*call)->end_body();
      for (;;) {
        UpstreamPiece piece = co_await (*call)->next();
        if (auto* head = std::get_if<UpstreamHead>(&piece)) status = head->status;
        if (auto* chunk = std::get_if<std::string>(&piece)) reply += *chunk;
        if (std::holds_alternative<UpstreamEnd>(piece)) co_return;
      }
    };
    asio::co_spawn(io, run, asio::detached);
    io.run();
    EXPECT_EQ(arrived_before_second, kFirst);
    EXPECT_TRUE(all_sent);
    ASSERT_EQ(status, 200) << reply;
    const auto seen = nlohmann::json::parse(reply, nullptr, false);
    EXPECT_EQ(seen["bytes"], kTotal);
    EXPECT_EQ(seen["misplaced"], 0);
    EXPECT_EQ(seen["length"], announced < 0 ? "" : std::to_string(kTotal));
    EXPECT_EQ(seen["chunked"], announced < 0);
    // The queue's pieces, one waiting to enter it, and the one curl is reading.
    EXPECT_LE(client.upload_high_water(), (kUploadChunks + 2) * kPiece);
    EXPECT_EQ(client.active(), 0u);
  }
}

// The handler never reads the body, so send_body has to wait once the buffers are full. The cancel
// comes from another thread and must wake that waiting coroutine with false.
TEST(UpstreamClient, AnUploadToAProviderThatStopsReadingWaitsAndCancelEndsTheWait) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kTotal = 64 * 1024 * 1024;  // more than any socket buffers hold
  constexpr std::size_t kUploadChunks = 4;
  Gate never;
  http::Router router;
  // The body limit is twice the announced size, so the server has no reason to refuse the upload
  // by its length.
  router.add(http::Method::post, "/stuck",
             [&never](http::Exchange&) -> http::asio::awaitable<void> { co_await never.wait(); },
             {.max_body = 2 * kTotal, .errors = http::ErrorStyle::plain, .stream_body = true});
  TestServer server(std::move(router));
  UpstreamClient client(64, kUploadChunks);
  asio::io_context io;
  UpstreamRequest request;
  request.url = url(server, "/stuck");
  request.streamed_body_size = kTotal;
  auto call = client.start(request, io.get_executor());
  ASSERT_TRUE(call.ok()) << call.error();

  std::atomic<std::size_t> sent{0};
  bool refused = false;
  UpstreamEnd end;
  auto run = [&]() -> asio::awaitable<void> {
    for (std::size_t at = 0; at < kTotal; at += kPiece) {
      if (!co_await (*call)->send_body(upload_piece(at, kPiece))) {
        refused = true;
        break;
      }
      sent += kPiece;
    }
    // A refused send is not the end of the call: the outcome, with its cancelled flag, still has
    // to be fetched through next().
    for (;;) {
      UpstreamPiece piece = co_await (*call)->next();
      if (auto* last = std::get_if<UpstreamEnd>(&piece)) {
        end = *last;
        co_return;
      }
    }
  };
  asio::co_spawn(io, run, asio::detached);
  // io needs its own thread because this one has to watch the progress and cancel while the
  // coroutine is suspended.
  std::thread runner([&io] { io.run(); });
  // More than the queue and curl's buffer hold: the upload is under way.
  const bool moving = eventually([&] { return sent.load() >= (kUploadChunks + 1) * kPiece; });
  (*call)->canceller()();
  // Joining comes before the checks because refused and end are plain variables written on the
  // runner's thread.
  runner.join();
  // Releases the handler so that it can return before the server is destroyed.
  never.open();
  EXPECT_TRUE(moving);
  EXPECT_TRUE(refused);
  EXPECT_LT(sent.load(), kTotal);
  EXPECT_TRUE(end.cancelled);
  EXPECT_LE(client.upload_high_water(), (kUploadChunks + 2) * kPiece);
  EXPECT_EQ(client.active(), 0u);
}

TEST(UpstreamClient, AnUnreachableProviderEndsWithASentence) {
  std::uint16_t port = 0;
  {
    // Starts a server only to learn a port, then destroys it at the end of the block, so nothing
    // is listening there when the client connects.
    TestServer closed{http::Router{}};
    port = closed.port();
  }
  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto call = client.start(request, io.get_executor());
  // The URL is acceptable, so start() succeeds; the failed connection shows up later, as a piece
  // from next().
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
  // The end is the sole piece: without a response there is no head and no chunk before it. The
  // assertion also guards the std::get below.
  ASSERT_EQ(pieces.size(), 1u);
  const auto& end = std::get<UpstreamEnd>(pieces.front());
  EXPECT_FALSE(end.cancelled);
  EXPECT_NE(end.error.find("The upstream request failed"), std::string::npos) << end.error;
  EXPECT_EQ(end.error.back(), '.');
}

}  // namespace
}  // namespace tolva::server::proxy
