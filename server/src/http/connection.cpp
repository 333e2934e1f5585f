/*
 * Serves HTTP on one socket, plain or TLS, one request at a time, with coroutines that share flags
 * and timers. The serving loop reads a header, finds the route, reads the body or leaves that to
 * the handler, then runs the handler and writes its reply. A watchdog beside it enforces time-outs
 * by closing the socket, so the other coroutines meet a time-out as a failed read or write. While
 * a handler runs and the request's body is read to its end, a monitor reads ahead to notice a
 * departing client; it must have finished before the loop reads again.
 */
#include "http/connection.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <optional>
#include <type_traits>

#include "http/cors.h"
#include "http/exchange.h"
#include "http/reply.h"
#include "http/server.h"

namespace tolva::server::http {
namespace {

using Clock = std::chrono::steady_clock;
// Returns the error code in a tuple instead of throwing it, so a time-out, a cancel or a departed
// client is handled by an ordinary branch.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The largest piece a streamed body is handed over in: what a read holds in memory.
constexpr std::size_t kBodyPiece = 64 * 1024;
using BodyParser = bhttp::request_parser<bhttp::buffer_body>;

// Builds "req_" and 24 hex digits. When OpenSSL gives no random bytes, a process-wide counter
// fills the first eight bytes, lowest byte first, so ids still differ: the first such id is
// "req_", then 01, then 22 zeros.
std::string new_request_id() {
  std::array<unsigned char, 12> bytes{};
  static std::atomic<std::uint64_t> fallback{0};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    const auto n = fallback.fetch_add(1) + 1;
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "req_";
  for (auto b : bytes) {
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 15]);
  }
  return id;
}

using TlsStream = asio::ssl::stream<tcp::socket>;

// The TCP socket under either stream: for options, cancelling, closing and draining.
tcp::socket& tcp_layer(tcp::socket& stream) {
  return stream;
}
tcp::socket& tcp_layer(TlsStream& stream) {
  return stream.next_layer();
}

// Errors that mean the client went away (or was cut off), not that it sent garbage.
bool departed(const boost::system::error_code& ec) {
  // A close by the watchdog or by abort_connection shows up in pending operations as
  // operation_aborted or bad_descriptor. Both count as a departure, so a request that timed out is
  // not answered with a 400 on a closed socket.
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// Stream is tcp::socket or TlsStream; everything above the handshake is the same.
template <typename Stream>
class StreamConnection final : public Connection,
                               public detail::Link,
                               public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  StreamConnection(Stream stream, std::shared_ptr<ServerShared> shared)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        watchdog_(stream_.get_executor()),
        monitor_done_(stream_.get_executor()) {}
  // Both spawned coroutines hold the connection, so the server is told of its end after they have
  // finished, not when the socket closes.
  ~StreamConnection() override { shared_->connection_ended(); }

  // Static with a shared_ptr parameter: the coroutine's frame then owns a share of the connection
  // until it ends, where a member coroutine would hold a bare this.
  static asio::awaitable<void> run(std::shared_ptr<StreamConnection> self) { co_await self->serve(); }
  static asio::awaitable<void> watch(std::shared_ptr<StreamConnection> self) { co_await self->watchdog(); }

  asio::any_io_executor executor() override { return stream_.get_executor(); }
  void stop() override {
    // idle_ is true during the handshake and while a request header is awaited, when closing loses
    // no reply. At other times the flag alone is set: the current request is still answered, and
    // serve() then leaves its loop.
    stopping_ = true;
    if (idle_) close();
  }
  // Without close_notify: every reply is framed, so the client knows whether it is whole.
  void close() override {
    // Errors are dropped because the socket may be closed already: serve() calls this at its end
    // even after the watchdog or an abort has done so.
    boost::system::error_code ec;
    tcp_layer(stream_).shutdown(tcp::socket::shutdown_both, ec);
    tcp_layer(stream_).close(ec);
  }

  asio::awaitable<bool> write_stream_header(bhttp::response<bhttp::empty_body>& header) override {
    bhttp::response_serializer<bhttp::empty_body> serializer{header};
    set_deadline(Clock::now() + limits().write_timeout);
    auto [ec, n] = co_await bhttp::async_write_header(stream_, serializer, use_tuple);
    set_deadline(Clock::time_point::max());
    co_return written(ec);
  }
  asio::awaitable<bool> write_raw(std::string data) override {
    set_deadline(Clock::now() + limits().write_timeout);
    // The buffer only points at data. Taking the string by value keeps its bytes in this
    // coroutine's frame until the write is over.
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(data), use_tuple);
    set_deadline(Clock::time_point::max());
    co_return written(ec);
  }
  asio::awaitable<Result<BodyPiece>> read_body_piece() override;

 private:
  const Limits& limits() const { return shared_->options.limits; }

  // Turns a failed write into a departure, which runs the callbacks registered on the exchange.
  // Outside run_handler exchange_ is null and the caller just gets false.
  bool written(boost::system::error_code ec) {
    if (!ec) return true;
    if (exchange_) exchange_->mark_gone();
    return false;
  }

  // Closes the socket when the deadline passes; pending reads and writes then fail.
  void set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    // Only an earlier deadline has to wake the watchdog. With the timer set for second 30, a new
    // deadline at 15 cancels the wait, while one at 35 lets it wake at 30, see that nothing is due
    // and wait again until 35.
    if (deadline < watchdog_.expiry()) watchdog_.cancel();
  }
  asio::awaitable<void> watchdog() {
    while (!finished_) {
      watchdog_.expires_at(deadline_);
      co_await watchdog_.async_wait(use_tuple);
      if (finished_) break;
      // Looks at deadline_ and not at how the wait ended, since a cancel, an outdated expiry and a
      // real time-out all arrive here. After closing, the watchdog can end: later operations fail
      // on the closed socket by themselves.
      if (deadline_ <= Clock::now()) {
        close();
        break;
      }
    }
  }

  asio::awaitable<void> serve();
  asio::awaitable<bool> handshake();
  asio::awaitable<bool> exchange_done(Request& request, Exchange& exchange, const Router::Match& match,
                                      const std::string& path, const std::string& id);
  asio::awaitable<void> answer(Request& request, Exchange& exchange, const Router::Match& match);
  asio::awaitable<void> run_handler(const Route& route, Exchange& exchange);
  asio::awaitable<void> monitor();
  void start_monitor();
  asio::awaitable<void> drain();
  asio::awaitable<void> send_reply(Response response, const Request* request, const std::string& id, bool keep);
  asio::awaitable<void> refuse_and_close(Status status, const std::string& message, const std::string& id,
                                         ErrorStyle style, const Request* request);

  // Must stay declared before the two timers, which are constructed from its executor; members are
  // initialised in the order of declaration.
  Stream stream_;
  std::shared_ptr<ServerShared> shared_;
  // Holds bytes received but not yet parsed. Header reads, body reads and the monitor share it, so
  // the start of a pipelined request survives from one to the next.
  beast::flat_buffer buffer_;
  asio::steady_timer watchdog_;
  // The maximum stands for no time-out, as while a handler works without reading or writing.
  Clock::time_point deadline_ = Clock::time_point::max();
  asio::steady_timer monitor_done_;
  bool monitor_running_ = false;
  bool monitor_stop_ = false;
  // Points at a local of serve() and is set only while run_handler runs; null means there is no
  // exchange to mark as gone.
  Exchange* exchange_ = nullptr;
  // A stream_body request's parser while its handler reads the body.
  std::unique_ptr<BodyParser> body_;
  bool body_continued_ = false;  // 100 Continue sent (or not asked for)
  bool body_whole_ = true;       // the request's body is read to its end
  bool handler_running_ = false;
  // Why a streamed body could not be read, when the client is owed a refusal.
  std::optional<std::pair<Status, std::string>> body_refusal_;
  bool idle_ = true;
  bool stopping_ = false;
  bool finished_ = false;
};

template <typename Stream>
asio::awaitable<bool> StreamConnection<Stream>::handshake() {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    // One deadline covers the whole handshake. On a plain socket this branch is not compiled and
    // the result is simply true.
    set_deadline(Clock::now() + limits().read_timeout);
    auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, use_tuple);
    set_deadline(Clock::time_point::max());
    if (ec) {
      spdlog::debug("A TLS handshake failed: {}.", ec.message());
      co_return false;
    }
  }
  co_return true;
}

template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::serve() {
  boost::system::error_code ignored;
  tcp_layer(stream_).set_option(tcp::no_delay(true), ignored);  // each streamed chunk goes out at once
  boost::system::error_code peer_ec;
  // Asked for once at the start, because a closed socket can no longer name its peer. On an error
  // the address stays empty and serving goes on.
  const auto peer = tcp_layer(stream_).remote_endpoint(peer_ec);
  const std::string peer_address = peer_ec ? std::string() : peer.address().to_string();
  const bool ready = co_await handshake();
  while (ready && !stopping_) {
    idle_ = true;
    // Request headers must arrive whole within the read time-out (slow senders are cut off).
    set_deadline(Clock::now() + limits().read_timeout);
    // A parser handles a single message, so each round makes a new one, while buffer_ carries over
    // what has already arrived.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::uint64_t>(limits().max_header, UINT32_MAX)));
    parser.body_limit(boost::none);  // checked below, once the route is known
    auto [header_ec, header_bytes] = co_await bhttp::async_read_header(stream_, buffer_, parser, use_tuple);
    idle_ = false;
    const std::string id = new_request_id();
    // Two failures get an answer: a header over the limit, and bytes that are not HTTP. When the
    // client left, ran out of time or sent nothing at all, the connection closes without a reply.
    if (header_ec) {
      if (header_ec == bhttp::error::header_limit) {
        co_await refuse_and_close(Status::request_header_fields_too_large, "The request headers are too large.", id,
                                  ErrorStyle::plain, nullptr);
      } else if (!departed(header_ec) && header_bytes + buffer_.size() > 0) {
        spdlog::info("{} malformed request: {}", id, header_ec.message());
        co_await refuse_and_close(Status::bad_request, "The request is not valid HTTP.", id, ErrorStyle::plain,
                                  nullptr);
      }
      break;
    }
    Request& head = parser.get();
    // A copy, because the header's strings move away with the parser or the request while the path
    // is still needed for the log.
    const std::string path(target_path(head.target()));
    const auto match = shared_->router.find(head.method(), path);
    const ErrorStyle style = match.route ? match.route->options.errors : Router::style_for_unknown(path);
    // A route's own max_body replaces the general limit, whether it is larger or smaller. With a
    // limit of 1000, a Content-Length of 1000 passes and 1001 is refused before the body is read.
    // A chunked body announces no length, so the limit set on the parser catches it during
    // reading.
    const std::uint64_t limit =
        match.route && match.route->options.max_body ? *match.route->options.max_body : limits().max_body;
    if (parser.content_length() && *parser.content_length() > limit) {
      co_await refuse_and_close(Status::payload_too_large, "The request body is too large.", id, style, &head);
      break;
    }
    parser.body_limit(limit);
    // A request that is complete with its header has no body to wait for, so it gets no 100
    // Continue.
    const bool expects_continue = !parser.is_done() && beast::iequals(head[bhttp::field::expect], "100-continue");
    const bool streamed = match.route && match.route->options.stream_body;
    body_.reset();
    body_whole_ = parser.is_done();
    body_refusal_.reset();
    if (streamed) {
      // The handler reads the body; the request it sees has the header alone.
      set_deadline(Clock::time_point::max());
      // The header must be copied before the next statement moves the parser away; head is not to
      // be used after that.
      Request request{Request::header_type(head.base())};
      body_ = std::make_unique<BodyParser>(std::move(parser));
      body_->body_limit(limit);
      body_continued_ = !expects_continue;
      Exchange exchange(*this, request, id, style);
      exchange.set_peer_address(peer_address);
      exchange.set_streamed_body();
      if (!co_await exchange_done(request, exchange, match, path, id)) break;
      continue;
    }
    body_whole_ = true;
    // The result can be ignored: if the client has gone, the first body read below fails and ends
    // the connection.
    if (expects_continue) co_await write_raw("HTTP/1.1 100 Continue\r\n\r\n");
    // The body only has to keep moving: each read must make progress within the time-out.
    bool body_ok = true;
    while (!parser.is_done()) {
      set_deadline(Clock::now() + limits().read_timeout);
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser, use_tuple);
      if (ec == bhttp::error::body_limit) {
        co_await refuse_and_close(Status::payload_too_large, "The request body is too large.", id, style, &head);
      } else if (departed(ec)) {
        // The client left (or was cut off) before sending the whole body.
      } else if (ec) {
        co_await refuse_and_close(Status::bad_request, "The request body is not valid.", id, style, &head);
      }
      if (ec) {
        body_ok = false;
        break;
      }
    }
    if (!body_ok) break;
    set_deadline(Clock::time_point::max());

    Request request = parser.release();
    Exchange exchange(*this, request, id, style);
    exchange.set_peer_address(peer_address);
    if (!co_await exchange_done(request, exchange, match, path, id)) break;
  }
  // Set before the cancel, so that the woken watchdog sees it, ends, and lets go of the
  // connection.
  finished_ = true;
  watchdog_.cancel();
  close();
}

// Answers one request and logs it; false when the connection cannot take another.
template <typename Stream>
asio::awaitable<bool> StreamConnection<Stream>::exchange_done(Request& request, Exchange& exchange,
                                                              const Router::Match& match, const std::string& path,
                                                              const std::string& id) {
  const auto started = Clock::now();
  co_await answer(request, exchange, match);
  body_.reset();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  const unsigned status = exchange.streaming() ? static_cast<unsigned>(exchange.stream_status())
                          : exchange.reply()   ? exchange.reply()->result_int()
                                               : 0;
  spdlog::info("{} {} {} {}{} {} ms", id, std::string(request.method_string()), path, status,
               exchange.client_gone() ? " (client gone)" : "", ms);
  // Another request may follow only if the client is still there and wants keep-alive, the body
  // was read to its end (leftover body bytes would be parsed as the next header), and a started
  // stream was properly ended.
  co_return !exchange.client_gone() && request.keep_alive() && body_whole_ &&
      !(exchange.streaming() && !exchange.stream_ended());
}

template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::answer(Request& request, Exchange& exchange,
                                                       const Router::Match& match) {
  const bool keep = request.keep_alive() && !stopping_;
  const auto& origins = shared_->options.cors_origins;
  if (is_preflight(request)) {
    // An empty list of allowed methods means the path is unknown. The null request keeps
    // send_reply from adding CORS headers, which preflight_response has already settled.
    Response reply = match.allowed.empty() ? error_response(Status::not_found, exchange.error_style(),
                                                            "There is nothing at this address.")
                                           : preflight_response(origins, request, match.allowed);
    co_await send_reply(std::move(reply), nullptr, exchange.request_id(), keep);
    co_return;
  }
  if (!match.route) {
    Response reply =
        match.allowed.empty()
            ? error_response(Status::not_found, exchange.error_style(), "There is nothing at this address.")
            : error_response(Status::method_not_allowed, exchange.error_style(),
                             "This address does not take " + std::string(request.method_string()) + ".");
    if (!match.allowed.empty()) {
      std::string allow;
      // A 405 reply has to name the methods that do work: GET and POST become "GET, POST".
      for (auto method : match.allowed) allow += (allow.empty() ? "" : ", ") + std::string(bhttp::to_string(method));
      reply.set(bhttp::field::allow, allow);
    }
    co_await send_reply(std::move(reply), &request, exchange.request_id(), keep);
    co_return;
  }
  exchange.set_keep_alive(keep);
  // Streamed replies bypass send_reply, so start_stream adds these headers through this callback.
  // The captured references hold because serve() declares the request before the exchange, which
  // is therefore destroyed first.
  exchange.set_common_headers([&origins, &request, id = exchange.request_id()](bhttp::fields& fields) {
    fields.set("request-id", id);
    add_cors_headers(fields, origins, request);
  });
  co_await run_handler(*match.route, exchange);
  if (exchange.streaming()) {
    // A handler that returns mid-stream without ending it leaves a cut-off body;
    // the connection then closes, so the client sees the reply as incomplete.
    co_return;
  }
  if (exchange.client_gone()) co_return;
  // Comes before the handler's own reply, so a body that was too large or invalid is reported as
  // such whatever the handler made of the failed read.
  if (body_refusal_) {
    spdlog::info("{} refused with {}: {}", exchange.request_id(), static_cast<unsigned>(body_refusal_->first),
                 body_refusal_->second);
    exchange.respond(error_response(body_refusal_->first, exchange.error_style(), body_refusal_->second));
  } else if (!exchange.reply()) {
    exchange.log(spdlog::level::err, "the handler for {} gave no reply", match.route->path);
    exchange.refuse(Status::internal_server_error, "The server could not answer this request.");
  }
  // A body the handler left unread is not skipped: the connection ends after this reply.
  co_await send_reply(std::move(*exchange.reply()), &request, exchange.request_id(), keep && body_whole_);
  if (!body_whole_) co_await drain();
}

template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::run_handler(const Route& route, Exchange& exchange) {
  // The monitor reads exchange_ and both flags, so they are set before it can start; the previous
  // request left monitor_stop_ true.
  exchange_ = &exchange;
  monitor_stop_ = false;
  monitor_running_ = false;
  handler_running_ = true;
  // While a streamed body is being read the handler's reads see a departure.
  if (body_whole_) start_monitor();
  try {
    co_await route.handler(exchange);
  } catch (const std::exception& error) {
    exchange.log(spdlog::level::err, "the handler for {} failed: {}", route.path, error.what());
    // Once streaming has begun the status is already sent and cannot become a 500. The stream
    // stays without its end, and exchange_done gives up the connection.
    if (!exchange.streaming())
      exchange.refuse(Status::internal_server_error, "The server could not answer this request.");
  }
  handler_running_ = false;
  // The flag goes first, so the monitor takes the cancelled read as its signal to leave and not as
  // a departure. Waiting for it is essential: the next header read uses the same stream and
  // buffer_, and exchange_ is about to be cleared.
  monitor_stop_ = true;
  if (monitor_running_) {
    boost::system::error_code ec;
    tcp_layer(stream_).cancel(ec);
    co_await monitor_done_.async_wait(use_tuple);
  }
  exchange_ = nullptr;
}

// One piece of a streamed body: whatever the next reads bring, at most kBodyPiece.
template <typename Stream>
asio::awaitable<Result<BodyPiece>> StreamConnection<Stream>::read_body_piece() {
  BodyPiece piece;
  // Asking again after the end gives another empty last piece, not an error.
  if (!body_ || body_whole_) {
    piece.last = true;
    co_return piece;
  }
  if (body_refusal_ || (exchange_ && exchange_->client_gone())) co_return fail("The request body could not be read.");
  if (!body_continued_) {
    // Sent only when the handler first asks for the body, so it can refuse on the header alone
    // while a waiting client holds the body back.
    body_continued_ = true;
    if (!co_await write_raw("HTTP/1.1 100 Continue\r\n\r\n")) co_return fail("The client went away.");
  }
  BodyParser& parser = *body_;
  piece.bytes.resize(kBodyPiece);
  std::size_t filled = 0;
  // Repeats because a read may bring chunk framing and no body bytes. The parser leaves the unused
  // room in size: of 65536 offered, 61536 left means 4000 were filled. need_buffer only says that
  // the piece is full.
  while (filled == 0 && !parser.is_done()) {
    parser.get().body().data = piece.bytes.data();
    parser.get().body().size = piece.bytes.size();
    set_deadline(Clock::now() + limits().read_timeout);
    auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser, use_tuple);
    set_deadline(Clock::time_point::max());
    filled = piece.bytes.size() - parser.get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (!ec) continue;
    if (ec == bhttp::error::body_limit) {
      body_refusal_.emplace(Status::payload_too_large, "The request body is too large.");
    } else if (departed(ec) || ec == bhttp::error::partial_message) {
      // The client left, or stalled past the read time-out and was cut off.
      if (exchange_) exchange_->mark_gone();
      co_return fail("The client went away before sending the whole body.");
    } else {
      body_refusal_.emplace(Status::bad_request, "The request body is not valid.");
    }
    co_return fail(body_refusal_->second);
  }
  piece.bytes.resize(filled);
  piece.last = parser.is_done();
  if (piece.last) {
    body_whole_ = true;
    // No body read is pending any more, so the monitor can take over the reading side; two reads
    // at once on one stream would conflict.
    if (handler_running_ && !monitor_running_) start_monitor();
  }
  co_return piece;
}

template <typename Stream>
void StreamConnection<Stream>::start_monitor() {
  monitor_running_ = true;
  // Used as a signal, not a clock: it never expires in practice, and the monitor's cancel is what
  // ends the wait in run_handler.
  monitor_done_.expires_at(Clock::time_point::max());
  asio::co_spawn(
      stream_.get_executor(), [self = this->shared_from_this()] { return self->monitor(); }, asio::detached);
}

// Reads while the handler runs: EOF or an error means the client went away. Bytes
// of a next request (pipelining) are kept for it.
template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::monitor() {
  std::array<char, 4096> chunk;
  while (!monitor_stop_) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk), use_tuple);
    // Kept even when the handler has just ended: the read may complete before the
    // cancel, and these bytes are the start of the next request.
    if (n > 0) {
      auto space = buffer_.prepare(n);
      asio::buffer_copy(space, asio::buffer(chunk.data(), n));
      buffer_.commit(n);
    }
    if (monitor_stop_) break;
    if (ec) {
      if (exchange_) exchange_->mark_gone();
      break;
    }
    // Bounds what a client can pile up behind a slow handler.
    if (buffer_.size() > limits().max_header) break;  // stop reading; writes still see a departure
  }
  // Cleared before the cancel: run_handler waits only if this is true, and would wait without end
  // for a monitor that had already finished.
  monitor_running_ = false;
  monitor_done_.cancel();
}

template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::send_reply(Response response, const Request* request,
                                                           const std::string& id, bool keep) {
  response.set("request-id", id);
  if (request) add_cors_headers(response, shared_->options.cors_origins, *request);
  response.keep_alive(keep);
  // Derives the length headers from the body, so it has to follow the last change to the body.
  response.prepare_payload();
  set_deadline(Clock::now() + limits().write_timeout);
  // The result is not examined, since a broken connection also fails the next read.
  co_await bhttp::async_write(stream_, response, use_tuple);
  set_deadline(Clock::time_point::max());
}

// For requests whose rest cannot be read: answer, stop sending, and take what the
// client still sends for a moment so that closing does not reset the answer away.
template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::refuse_and_close(Status status, const std::string& message,
                                                                 const std::string& id, ErrorStyle style,
                                                                 const Request* request) {
  spdlog::info("{} refused with {}: {}", id, static_cast<unsigned>(status), message);
  // Sent with keep-alive off. The socket itself is closed by serve(), so callers must leave its
  // loop after this returns.
  co_await send_reply(error_response(status, style, message), request, id, false);
  co_await drain();
}

template <typename Stream>
asio::awaitable<void> StreamConnection<Stream>::drain() {
  // On TLS too the rest is only drained, so the raw socket serves for both.
  boost::system::error_code ec;
  tcp_layer(stream_).shutdown(tcp::socket::shutdown_send, ec);
  // Set once for the whole drain, not for each read: two seconds, or the read time-out if that is
  // shorter. When it passes, the watchdog closes the socket and the pending read fails, which ends
  // the loop.
  set_deadline(Clock::now() + std::min(limits().read_timeout, std::chrono::milliseconds(2000)));
  std::array<char, 16 * 1024> sink;
  std::uint64_t drained = 0;
  // Stops a fast sender after 64 MiB even when time is left.
  while (drained < 64 * 1024 * 1024) {
    auto [read_ec, n] = co_await tcp_layer(stream_).async_read_some(asio::buffer(sink), use_tuple);
    if (read_ec) break;
    drained += n;
  }
  set_deadline(Clock::time_point::max());
}

namespace {

template <typename Stream>
std::shared_ptr<Connection> start(Stream stream, std::shared_ptr<ServerShared> shared) {
  // Each coroutine gets its own share of the connection, so it lives on even if the caller drops
  // the returned pointer.
  auto connection = std::make_shared<StreamConnection<Stream>>(std::move(stream), std::move(shared));
  auto executor = connection->executor();
  asio::co_spawn(executor, StreamConnection<Stream>::watch(connection), asio::detached);
  asio::co_spawn(executor, StreamConnection<Stream>::run(connection), asio::detached);
  return connection;
}

}  // namespace

std::shared_ptr<Connection> start_connection(tcp::socket socket, std::shared_ptr<ServerShared> shared) {
  if (auto tls = shared->options.tls) return start(TlsStream(std::move(socket), *tls), std::move(shared));
  return start(std::move(socket), std::move(shared));
}

void stop_connection(const std::shared_ptr<Connection>& connection) {
  // Posted because stop() touches plain flags that the coroutines use on this executor. The
  // captured pointer keeps the connection alive until the call has run.
  asio::post(connection->executor(), [connection] { connection->stop(); });
}

void abort_connection(const std::shared_ptr<Connection>& connection) {
  asio::post(connection->executor(), [connection] { connection->close(); });
}

}  // namespace tolva::server::http
