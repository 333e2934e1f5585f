// HTTPS served by the server itself: the same requests, streams and departures as
// on plain HTTP, through real TLS with a certificate made for the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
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
using testing::request_text;
using testing::TestServer;

Headers event_stream() {
  return {{"Content-Type", "text/event-stream"}};
}

// Each test gets its own folder and a new certificate. dir_ must stay before files_, whose
// initializer writes into that folder.
class HttpTls : public ::testing::Test {
 protected:
  ServerOptions tls_options() {
    auto context = make_tls_context(files_.certificate.string(), files_.key.string());
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failure the options come back without TLS and the test is already
    // marked failed.
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error());
    ServerOptions options;
    if (context.ok()) options.tls = *context;
    return options;
  }
  testing::TlsTrust trust() const { return {files_.certificate}; }

  server::testing::TempDir dir_;
  testing::TlsFiles files_ = testing::make_tls_files(dir_.path());
};

TEST_F(HttpTls, AnHttpsRequestIsAnsweredAndPlainHttpIsNot) {
  Router router;
  add_health_route(router);
  TestServer server(std::move(router), tls_options());

  Client client(server.port(), trust());
  EXPECT_TRUE(client.tls_version() == "TLSv1.3" || client.tls_version() == "TLSv1.2") << client.tls_version();
  for (int i = 0; i < 2; ++i) {  // and again on the kept-alive connection
    client.send(request_text("GET", "/healthz"));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 200u);
    EXPECT_EQ(response->body(), R"({"status":"ok"})");
  }

  // A refusal that closes the connection reaches the client whole over TLS too.
  Client big(server.port(), trust());
  // Only the header is sent. The declared length of 999999999 must be enough for the refusal, as a
  // server waiting for the body would never answer.
  big.send("POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999\r\n\r\n");
  auto refused = big.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413u);
  EXPECT_TRUE(big.wait_closed());

  // Plain HTTP on the TLS port gets no HTTP answer, only a TLS alert and the close.
  Client plain(server.port());
  plain.send(request_text("GET", "/healthz"));
  EXPECT_TRUE(plain.wait_closed());
  // wait_closed keeps whatever arrived before the close in received(), so this search covers all
  // that the server sent.
  EXPECT_EQ(plain.received().find("HTTP/1.1"), std::string::npos);
}

TEST_F(HttpTls, AStreamReachesTheClientChunkByChunk) {
  Gate second;
  Router router;
  router.add(Method::post, "/stream", [&](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok, event_stream());
    co_await exchange.send_chunk("event: one\ndata: {}\n\n");
    co_await second.wait();  // opened once the client holds the first event
    co_await exchange.send_chunk("event: two\ndata: {}\n\n");
    co_await exchange.end_stream();
  });
  TestServer server(std::move(router), tls_options());
  Client client(server.port(), trust());
  client.send(request_text("POST", "/stream", "{}"));

  ASSERT_TRUE(client.read_until("event: one\ndata: {}\n\n"));
  // The handler is still held at the gate, so the first event must have left in a TLS record of
  // its own accord, not with the end of the stream.
  EXPECT_EQ(client.received().find("event: two"), std::string::npos);
  second.open();
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->chunked());
  EXPECT_EQ(response->body(), "event: one\ndata: {}\n\nevent: two\ndata: {}\n\n");
}

TEST_F(HttpTls, AClientThatLeavesMidStreamIsNoticedWithoutAWrite) {
  std::promise<void> noticed;
  std::promise<bool> later_write;
  Gate gone;
  Router router;
  router.add(Method::post, "/wait", [&](Exchange& exchange) -> asio::awaitable<void> {
    co_await exchange.start_stream(Status::ok, event_stream());
    co_await exchange.send_chunk("event: ping\n\n");
    exchange.on_client_gone([&] {
      noticed.set_value();
      gone.open();
    });
    co_await gone.wait();
    later_write.set_value(co_await exchange.send_chunk("event: late\n\n"));
  });
  TestServer server(std::move(router), tls_options());
  Client client(server.port(), trust());
  client.send(request_text("POST", "/wait", "{}"));
  ASSERT_TRUE(client.read_until("event: ping\n\n"));
  // Closing sends no close_notify, so the server has to notice the departure from the TCP
  // connection ending under the TLS session.
  client.close();
  EXPECT_EQ(noticed.get_future().wait_for(testing::kFailureLimit), std::future_status::ready);
  // The handler gets here only after the callback opens the gate, so the late chunk is written to
  // a client known to be gone.
  EXPECT_FALSE(later_write.get_future().get());
}

// The watching read is cancelled as each handler ends; over TLS, a record of the next
// request that it had begun to take must still reach that request.
TEST_F(HttpTls, ARequestArrivingAsTheHandlerEndsIsNotLost) {
  // Points at the gate of the handler now running, or is null between handlers. The mutex guards
  // it, as the test thread and an io thread both use it.
  Gate* gate = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  Router router;
  add_health_route(router);
  router.add(Method::get, "/hold", [&](Exchange& exchange) -> asio::awaitable<void> {
    // A new gate for each request, because a gate stays open once opened. It lives in the
    // coroutine's frame and ends with the handler.
    Gate own;
    {
      std::lock_guard lock(mutex);
      gate = &own;
    }
    changed.notify_all();
    co_await own.wait();
    {
      std::lock_guard lock(mutex);
      // Cleared before the gate is destroyed, so the test thread can't open a dead one and the
      // next round waits for its own handler.
      gate = nullptr;
    }
    exchange.respond(json_response(Status::ok, {{"held", true}}));
  });
  TestServer server(std::move(router), tls_options());
  Client client(server.port(), trust());
  // The overlap of cancelled read and arriving record depends on timing, so one round would prove
  // little.
  for (int round = 0; round < 200; ++round) {
    client.send(request_text("GET", "/hold"));
    {
      // Held through open(): the woken handler needs this mutex before it can finish, so its gate
      // outlives the call.
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return gate != nullptr; });
      // Sent while the first request is still unanswered, so its record arrives about when the
      // handler ends and the watching read is cancelled.
      client.send(request_text("GET", "/healthz"));
      gate->open();
    }
    // Replies come in request order on one connection. Bytes of the second that arrive with the
    // first stay buffered for the next call.
    auto held = client.read_response();
    auto health = client.read_response();
    ASSERT_TRUE(held && health) << "round " << round;
    ASSERT_EQ(health->body(), R"({"status":"ok"})") << "round " << round;
  }
}

TEST_F(HttpTls, UnusableCertificateOrKeyFilesAreRefusedWithASentence) {
  struct Case {
    std::filesystem::path certificate;
    std::filesystem::path key;
    std::string sentence;
  };
  // Each case has one unsuitable file beside a good one, so the message must put the blame on the
  // right file. The sentence is a fragment to be found in the error, not the whole text.
  const std::vector<Case> cases{
      {dir_.path() / "missing.crt", files_.key, "tls_cert_file: the file " + (dir_.path() / "missing.crt").string()},
      {files_.not_pem, files_.key, "is not a usable PEM certificate chain"},
      {files_.certificate, files_.not_pem, "is not a usable PEM private key"},
      {files_.certificate, files_.encrypted_key, "or it is encrypted"},
      {files_.certificate, files_.other_key, "is not the key of the certificate in " + files_.certificate.string()},
  };
  for (const auto& c : cases) {
    auto context = make_tls_context(c.certificate.string(), c.key.string());
    // Fatal, because the checks below read error(), which is there only after a refusal.
    ASSERT_FALSE(context.ok()) << c.sentence;
    EXPECT_NE(context.error().find(c.sentence), std::string::npos) << context.error();
    EXPECT_EQ(context.error().back(), '.');
  }
}

}  // namespace
}  // namespace tolva::server::http
