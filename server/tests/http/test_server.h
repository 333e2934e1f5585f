// A real listener on loopback for the HTTP tests, and a plain-socket client that
// sees exactly the bytes the server writes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "http/server.h"

namespace tolva::server::http::testing {

// Every wait in the tests ends here at the latest; reaching it is a failure, not a pass.
constexpr std::chrono::seconds kFailureLimit{20};

class TestServer {
 public:
  TestServer(Router router, ServerOptions options = {});
  ~TestServer();
  std::uint16_t port() const { return port_; }
  void stop();  // stops and waits for the io threads to end

 private:
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

// A TLS client trusts this certificate alone and checks that it names 127.0.0.1.
struct TlsTrust {
  std::filesystem::path certificate;
};

class Client {
 public:
  explicit Client(std::uint16_t port);
  // Over TLS; throws with OpenSSL's reason when the handshake fails.
  Client(std::uint16_t port, const TlsTrust& trust);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes);
  // Reads until `needle` has arrived; false on EOF or the failure limit.
  bool read_until(std::string_view needle);
  // Reads one whole response; std::nullopt when the server closed first.
  std::optional<bhttp::response<bhttp::string_body>> read_response();
  // True when the server closes the connection (EOF or reset) within the failure limit.
  bool wait_closed();
  void close();
  const std::string& received() const { return received_; }
  std::string tls_version() const;  // "TLSv1.3"; empty on plain HTTP

 private:
  struct Tls;
  // Appends what arrives; 0 on EOF, -1 on error or time-out.
  long read_more();
  long read_more_tls();
  std::unique_ptr<Tls> tls_;
  int fd_ = -1;
  std::string received_;
  std::size_t consumed_ = 0;  // bytes of received_ already parsed as responses
};

// One request with a body; `extra` holds additional header lines ending in "\r\n".
std::string request_text(std::string_view method, std::string_view target, std::string_view body = {},
                         std::string_view extra = {});

// Opened from any thread; awaited by one handler on its own executor. Tests declare
// a gate before the server, so it outlives the server's io_context: it only points
// at the waiting handler's timer, which lives and dies with that handler.
class Gate {
 public:
  void open();
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;
  bool opened_ = false;
  std::weak_ptr<asio::steady_timer> waiter_;
};

}  // namespace tolva::server::http::testing
