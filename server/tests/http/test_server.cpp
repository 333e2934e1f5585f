#include "test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolva::server::http::testing {

TestServer::TestServer(Router router, ServerOptions options) {
  if (options.cors_origins.empty()) options.cors_origins = {"tolva://localhost", "https://tolva.localhost"};
  server_ = std::make_unique<Server>(io_, std::move(options), std::move(router));
  auto bound = server_->listen("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error());
  port_ = bound->port();
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestServer::~TestServer() {
  stop();
}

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

Client::~Client() {
  close();
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse before taking everything
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

long Client::read_more() {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kFailureLimit).count()));
  if (ready <= 0) return -1;
  char chunk[16 * 1024];
  const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) received_.append(chunk, static_cast<std::size_t>(n));
  return n;
}

bool Client::read_until(std::string_view needle) {
  while (received_.find(needle, consumed_) == std::string::npos) {
    if (read_more() <= 0) return false;
  }
  return true;
}

std::optional<bhttp::response<bhttp::string_body>> Client::read_response() {
  bhttp::response_parser<bhttp::string_body> parser;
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
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  if (auto waiter = waiter_.lock()) asio::post(waiter->get_executor(), [waiter] { waiter->cancel(); });
}

asio::awaitable<void> Gate::wait() {
  auto timer =
      std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    if (opened_) co_return;
    waiter_ = timer;
  }
  // The cancel is posted to this executor, so it runs after this wait has begun.
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace tolva::server::http::testing
