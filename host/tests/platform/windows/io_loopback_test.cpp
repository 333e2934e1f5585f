// The Winsock loopback listener against real sockets, and the system's random bytes.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/winsock_loopback.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

// A blocking client socket connected to 127.0.0.1:port.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = s_ != INVALID_SOCKET && ::connect(s_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send_text(const std::string& text) {
    ASSERT_EQ(::send(s_, text.data(), static_cast<int>(text.size()), 0), static_cast<int>(text.size()));
  }
  void shut_down_sending() { ::shutdown(s_, SD_SEND); }
  // Everything until the peer closes.
  std::string read_to_end() {
    std::string all;
    std::array<char, 65536> buffer;
    for (;;) {
      const int n = ::recv(s_, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n <= 0) return all;
      all.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool connected_ = false;
};

// The next read that finds something (bytes or the close), however long it takes to arrive.
Result<std::size_t> next_read(LoopbackConnection& connection, std::span<char> into) {
  for (;;) {
    auto got = connection.read_waiting(into);
    if (!got) return fail(got.error());
    if (*got) return **got;
    std::this_thread::sleep_for(1ms);
  }
}

std::unique_ptr<LoopbackListener> bound_listener() {
  auto listener = make_winsock_loopback_listener();
  const auto bound = listener->bind();
  EXPECT_TRUE(bound.ok()) << bound.error();
  return listener;
}

TEST(WinsockLoopback, AcceptsTheBrowsersRequestAndAnswersIt) {
  auto listener = bound_listener();
  const auto port = listener->port();
  ASSERT_TRUE(port.ok()) << port.error();
  ASSERT_NE(*port, 0);
  ASSERT_TRUE(listener->make_non_blocking().ok());

  // Nobody has connected yet: the non-blocking accept says so instead of waiting.
  auto none = listener->try_accept();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, nullptr);

  Client browser(*port);
  ASSERT_TRUE(browser.connected());
  browser.send_text("GET /callback/abc?code=42 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  // The connection is queued once connect() has returned, so the accept finds it.
  auto accepted = listener->try_accept();
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  ASSERT_NE(*accepted, nullptr);
  std::unique_ptr<LoopbackConnection> connection = std::move(*accepted);

  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    std::array<char, 16> chunk;  // small reads: the request comes in pieces
    const auto n = next_read(*connection, chunk);
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_GT(*n, 0u);
    request.append(chunk.data(), *n);
  }
  EXPECT_EQ(request.rfind("GET /callback/abc?code=42 HTTP/1.1\r\n", 0), 0u) << request;

  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nthere";
  connection->write_all(answer);
  connection.reset();  // closes
  EXPECT_EQ(browser.read_to_end(), answer);
}

// A socket accepted from a non-blocking listener is non-blocking too on Windows; the
// connection must still write an answer larger than the send buffer in full.
TEST(WinsockLoopback, LargeAnswerArrivesWholeFromANonBlockingListener) {
  auto listener = bound_listener();
  ASSERT_TRUE(listener->make_non_blocking().ok());
  Client browser(*listener->port());
  ASSERT_TRUE(browser.connected());
  auto accepted = listener->try_accept();
  ASSERT_TRUE(accepted.ok() && *accepted != nullptr);
  std::unique_ptr<LoopbackConnection> connection = std::move(*accepted);

  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(300ms);  // the writer meets a full buffer first
    received = browser.read_to_end();
  });
  connection->write_all(big);
  connection.reset();
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
}

TEST(WinsockLoopback, ReadingWhenNothingHasArrivedDoesNotWaitAndSeesThePeerClose) {
  auto listener = bound_listener();  // blocking accept
  auto browser = std::make_unique<Client>(*listener->port());
  ASSERT_TRUE(browser->connected());
  auto accepted = listener->try_accept();
  ASSERT_TRUE(accepted.ok() && *accepted != nullptr);
  auto& connection = **accepted;

  std::array<char, 64> buffer;
  const auto silent = connection.read_waiting(buffer);
  ASSERT_TRUE(silent.ok()) << silent.error();
  EXPECT_EQ(*silent, std::nullopt);

  // Still usable after finding nothing: late bytes are read, then the close.
  browser->send_text("late");
  auto late = next_read(connection, buffer);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(std::string(buffer.data(), *late), "late");
  browser.reset();
  const auto closed = next_read(connection, buffer);
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, 0u);
}

TEST(WinsockLoopback, EachListenerHasItsOwnPortAndReleasesIt) {
  auto first = bound_listener();
  auto second = bound_listener();
  const std::uint16_t port = *first->port();
  EXPECT_NE(port, *second->port());

  // While it listens nobody else can bind the port; once destroyed anyone can.
  const auto bind_to = [](std::uint16_t p) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(p);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return ok;
  };
  EXPECT_FALSE(bind_to(port));
  first.reset();
  EXPECT_TRUE(bind_to(port));
}

TEST(WinsockLoopback, ErrorsBeforeBindAreSentencesNotCrashes) {
  auto listener = make_winsock_loopback_listener();  // never bound
  const auto port = listener->port();
  ASSERT_FALSE(port.ok());
  EXPECT_NE(port.error().find("(os error "), std::string::npos) << port.error();
  const auto accepted = listener->try_accept();
  ASSERT_FALSE(accepted.ok());
  EXPECT_NE(accepted.error().find("(os error "), std::string::npos) << accepted.error();
}

TEST(WinsockLoopback, RandomBytesComeFromTheSystemGenerator) {
  auto listener = make_winsock_loopback_listener();
  std::array<unsigned char, 32> a{};
  std::array<unsigned char, 32> b{};
  ASSERT_TRUE(listener->fill_random(a).ok());
  ASSERT_TRUE(listener->fill_random(b).ok());
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});

  // A large fill uses every byte value about equally often (a loose bound: a stuck or
  // partly filled buffer fails it by far).
  std::vector<unsigned char> many(1 << 20);
  ASSERT_TRUE(listener->fill_random(many).ok());
  std::array<std::size_t, 256> counts{};
  for (unsigned char c : many) ++counts[c];
  const double expected = static_cast<double>(many.size()) / 256;
  for (std::size_t value = 0; value < counts.size(); ++value) {
    EXPECT_GT(counts[value], expected * 0.8) << value;
    EXPECT_LT(counts[value], expected * 1.2) << value;
  }
  EXPECT_TRUE(listener->fill_random(std::span<unsigned char>()).ok());
}

}  // namespace
}  // namespace tolva::platform
