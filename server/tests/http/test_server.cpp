/*
 * Implements the loopback server, the blocking client and the gate that the HTTP tests share. The
 * server runs its io_context on its own threads, while the client works on the calling test thread
 * and collects every byte in one buffer. Reads append to that buffer, and parsing moves a position
 * through it, so bytes beyond one response stay for the next. A gate links the two sides: a test
 * thread opens it and a suspended handler goes on.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolva::server::http::testing {

TestServer::TestServer(Router router, ServerOptions options) {
  if (options.cors_origins.empty()) options.cors_origins = {"tolva://localhost", "https://tolva.localhost"};
  server_ = std::make_unique<Server>(io_, std::move(options), std::move(router));
  // Port 0 lets the system pick a free port, so test programs running side by side don't collide.
  auto bound = server_->listen("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error());
  port_ = bound->port();
  // Started last: a throw above would otherwise destroy joinable threads, which ends the program.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestServer::~TestServer() {
  stop();
}

// May be called again, as the destructor does after an explicit stop: the emptied list leaves
// nothing to join. Two threads must not call it at once, since both would walk threads_.
void TestServer::stop() {
  if (server_) server_->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

Client::Client(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("Can't connect to the test server.");
  }
}

struct Client::Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> session{nullptr, SSL_free};
};

namespace {

[[noreturn]] void tls_failed(const std::string& what) {
  char reason[256] = "no reason given";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + reason);
}

}  // namespace

// Once the delegated constructor has returned, the object counts as constructed, so a throw from
// here on runs the destructor, which closes the socket.
Client::Client(std::uint16_t port, const TlsTrust& trust) : Client(port) {
  // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a server that refuses and
  // closes must fail the write, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  tls_ = std::make_unique<Tls>();
  tls_->context.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = tls_->context.get();
  if (!context || SSL_CTX_load_verify_locations(context, trust.certificate.c_str(), nullptr) != 1) {
    tls_failed("Can't load the test certificate");
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);  // the server closes without close_notify
  tls_->session.reset(SSL_new(context));
  SSL* session = tls_->session.get();
  // Without this, verification would check the chain but not whom the certificate names.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), "127.0.0.1");
  // Blocking reads end at the failure limit, also inside the handshake.
  timeval limit{static_cast<time_t>(kFailureLimit.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL_set_fd(session, fd_);
  if (SSL_connect(session) != 1) tls_failed("The TLS handshake failed");
}

Client::~Client() {
  close();
}

void Client::close() {
  // Frees the session without SSL_shutdown, so the server sees the TCP connection end with no
  // close_notify.
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Client::tls_version() const {
  return tls_ ? SSL_get_version(tls_->session.get()) : "";
}

void Client::send(std::string_view bytes) {
  if (tls_) {
    if (!bytes.empty()) SSL_write(tls_->session.get(), bytes.data(), static_cast<int>(bytes.size()));
    return;
  }
  while (!bytes.empty()) {
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse before taking everything
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

long Client::read_more() {
  if (tls_) return read_more_tls();
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kFailureLimit).count()));
  if (ready <= 0) return -1;
  char chunk[16 * 1024];
  const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) received_.append(chunk, static_cast<std::size_t>(n));
  return n;
}

long Client::read_more_tls() {
  SSL* session = tls_->session.get();
  for (;;) {
    // Bytes already decrypted no longer show on the socket, so polling for them could wait until
    // the limit.
    if (SSL_pending(session) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kFailureLimit).count())) <= 0) return -1;
    }
    char chunk[16 * 1024];
    // wait_closed reads errno after a failure; an old ECONNRESET must not pass for a new one.
    errno = 0;
    const int n = SSL_read(session, chunk, sizeof chunk);
    if (n > 0) {
      received_.append(chunk, static_cast<std::size_t>(n));
      return n;
    }
    const int error = SSL_get_error(session, n);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) continue;  // a record without data, such as a session ticket
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
}

// The search starts after the responses already parsed, so their text can't match, and it consumes
// nothing itself.
bool Client::read_until(std::string_view needle) {
  while (received_.find(needle, consumed_) == std::string::npos) {
    if (read_more() <= 0) return false;
  }
  return true;
}

std::optional<bhttp::response<bhttp::string_body>> Client::read_response() {
  bhttp::response_parser<bhttp::string_body> parser;
  // Eager parsing carries on from the header into the body within one put. When two replies arrive
  // together, the parser stops at the end of the first and consumed_ marks where the next call
  // starts.
  parser.eager(true);
  parser.body_limit(boost::none);
  for (;;) {
    while (consumed_ < received_.size() && !parser.is_done()) {
      boost::system::error_code ec;
      const auto used = parser.put(asio::buffer(received_.data() + consumed_, received_.size() - consumed_), ec);
      consumed_ += used;  // the parser may take part of the input even when it wants more
      if (ec == bhttp::error::need_more) break;
      if (ec) {
        ADD_FAILURE() << "The reply is not valid HTTP: " << ec.message();
        return std::nullopt;
      }
      if (used == 0) break;
    }
    if (parser.is_done()) return parser.release();
    // The parser is never told of an EOF, so a body that only the close would end gives nullopt.
    if (read_more() <= 0) return std::nullopt;
  }
}

bool Client::wait_closed() {
  for (;;) {
    const long n = read_more();
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string request_text(std::string_view method, std::string_view target, std::string_view body,
                         std::string_view extra) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra;
  // A POST without a body still states its length: "{}" gives Content-Length: 2, an empty body
  // gives 0.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  // A timer isn't thread-safe, so the cancel runs on the handler's executor, and the captured
  // pointer keeps the timer alive until then. If no handler waits yet, opened_ alone lets a later
  // wait() through.
  if (auto waiter = waiter_.lock()) asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
}

asio::awaitable<void> Gate::wait() {
  auto timer =
      std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  {
    // Checking the flag and storing the timer under one lock leaves no gap in which open() finds
    // no waiter and the wait never ends. The lock is released before suspending, or open() would
    // block.
    std::lock_guard lock(mutex_);
    if (opened_) co_return;
    waiter_ = timer;
  }
  // The cancel is posted to this executor, so it runs after this wait has begun.
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace tolva::server::http::testing
