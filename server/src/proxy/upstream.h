// Requests to the providers (Anthropic, Groq, Supadata) over libcurl's multi
// interface. One upstream thread owns the multi handle and every easy handle; it
// sleeps in curl_multi_poll and is woken by curl_multi_wakeup when a request is
// started, cancelled or may resume. We chose that over driving curl from Asio's
// sockets (curl_multi_socket_action) because curl then never shares a socket or
// a timer with the network loop: TLS and decompression run off the loop, the
// handles never cross threads, and the loop only ever sees finished pieces.
//
// Each request's pieces (the head, body chunks as they arrive, the end) reach
// the caller through a bounded channel bound to the caller's executor. When the
// channel is full the transfer is paused, so a slow client holds at most the
// channel's capacity of chunks in memory, however fast the provider sends.
//
// A request body can be streamed the other way (an upload passed on as it
// arrives): the caller writes pieces into a second bounded channel, which curl's
// read callback takes from; when it is empty the upload pauses until the next
// piece comes, and when it is full the caller waits.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/result.h"
#include "http/exchange.h"

namespace tolva::server::proxy {

namespace asio = boost::asio;

struct UpstreamRequest {
  std::string method = "POST";
  std::string url;
  http::Headers headers;
  std::string body;
  // Set: the body is not `body` but written by the caller while the request runs
  // (UpstreamCall::send_body), of this many bytes; -1: unknown (sent chunked).
  std::optional<std::int64_t> streamed_body_size;
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte received for this long ends the request (a paused transfer does not count).
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds total_timeout{15 * 60'000};
};

struct UpstreamHead {
  int status = 0;
  http::Headers headers;  // names as the provider sent them
};

// The last piece of every request. An empty error: the reply is complete.
struct UpstreamEnd {
  std::string error;
  bool cancelled = false;
};

using UpstreamPiece = std::variant<UpstreamHead, std::string, UpstreamEnd>;

// https only; plain http only to a loopback host (the tests' fakes).
Result<void> check_upstream_url(std::string_view url);

namespace detail {
struct Transfer;
struct Inbox;
}  // namespace detail
class UpstreamClient;

// One request under way. Destroying it cancels the request if it has not ended.
class UpstreamCall {
 public:
  UpstreamCall(UpstreamClient& client, std::shared_ptr<detail::Transfer> transfer,
               std::shared_ptr<detail::Inbox> inbox);
  UpstreamCall(const UpstreamCall&) = delete;
  UpstreamCall& operator=(const UpstreamCall&) = delete;
  ~UpstreamCall();

  // The next piece: one head, then chunks, then one UpstreamEnd (repeated after that).
  asio::awaitable<UpstreamPiece> next();
  // Safe from any thread, any number of times; the request ends with `cancelled`.
  void cancel();
  // For callbacks that may outlive the call (on_client_gone).
  std::function<void()> canceller();

  // A streamed body: the next bytes, waiting while the upload queue is full;
  // then end_body(). Each returns false once the request has ended.
  asio::awaitable<bool> send_body(std::string bytes);
  asio::awaitable<bool> end_body();

 private:
  UpstreamClient& client_;
  std::shared_ptr<detail::Transfer> transfer_;
  std::shared_ptr<detail::Inbox> inbox_;
  bool ended_ = false;
  asio::awaitable<bool> put_upload(std::string bytes);
};

class UpstreamClient {
 public:
  // `queue_chunks`: how many chunks may wait for a slow client before the transfer pauses;
  // `upload_chunks`: how many pieces of a streamed body may wait for the provider.
  explicit UpstreamClient(std::size_t queue_chunks = 64, std::size_t upload_chunks = 4);
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;
  // Ends every request still under way (their callers see an UpstreamEnd).
  ~UpstreamClient();

  // Starts the request; its pieces are delivered on `executor`.
  Result<std::unique_ptr<UpstreamCall>> start(UpstreamRequest request, const asio::any_io_executor& executor);

  // Transfers being driven right now (for tests: a cancelled one leaves at once).
  std::size_t active() const { return active_.load(); }
  // Transfers paused because their caller has not taken what arrived.
  std::size_t paused() const { return paused_.load(); }
  // The most bytes of streamed bodies held at once by one transfer, between
  // send_body and curl (for tests: an upload is never held whole).
  std::size_t upload_high_water() const { return upload_high_water_.load(); }

 private:
  friend class UpstreamCall;
  struct Loop;
  // False once the client is stopping (the action is dropped).
  bool command(std::function<void(Loop&)> action);

  std::size_t queue_chunks_;
  std::size_t upload_chunks_;
  std::string ca_file_;
  std::mutex mutex_;
  std::vector<std::function<void(Loop&)>> commands_;
  bool stopping_ = false;
  std::atomic<std::size_t> active_{0};
  std::atomic<std::size_t> paused_{0};
  std::atomic<std::size_t> upload_high_water_{0};
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace tolva::server::proxy
