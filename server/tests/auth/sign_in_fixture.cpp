/*
 * Runs the sign-in routes on a loopback server and turns HTTP exchanges into plain values that
 * tests can compare. A test may change settings first, then has to call serve, since request and
 * post need the running server's port. Each call opens its own connection, sends one request and
 * hands the response to read_reply. The store, the clock and the configuration are shared with the
 * routes, so a test can move time or look into the database between requests.
 */
#include "auth/sign_in_fixture.h"

#include <boost/asio/thread_pool.hpp>

#include "auth/sessions.h"

namespace tolva::server::auth::testing {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign counts as an escape only when two hex digits follow, so "a%2Fb" gives "a/b" while
// "50%" stays as it is.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

}  // namespace

Address parse_address(const std::string& url) {
  Address address;
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) {
    ADD_FAILURE() << "Not a loopback address: " << url;
    return address;
  }
  const auto slash = url.find('/', prefix.size());
  // Without a slash the count wraps to a huge number and substr takes the rest, so a URL that ends
  // at its port still parses. A port that isn't a number makes stoi throw.
  address.port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash - prefix.size())));
  address.target = slash == std::string::npos ? "/" : url.substr(slash);
  if (const auto mark = address.target.find('?'); mark != std::string::npos) {
    std::string_view rest = std::string_view(address.target).substr(mark + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      // Pairs are split before they are decoded, so an escaped "&" or "=" stays inside its value:
      // "code=a%26b&x" gives code "a&b" and an empty x. A repeated key keeps its last value.
      address.query[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return address;
}

SignInTest::SignInTest()
    : store_(database_.open(), 2), clock_(system_now()), services_{config_, store_, [this] { return clock_.load(); }} {}

SignInTest::~SignInTest() {
  // The server has to stop before the store, clock and services its handlers use are destroyed.
  if (server_) server_->stop();
}

void SignInTest::serve(AuthParts parts) {
  if (!parts.workers) parts.workers = std::make_shared<boost::asio::thread_pool>(2);
  if (!parts.fetcher) parts.fetcher = std::make_shared<CurlFetcher>();
  http::Router router;
  add_auth_routes(router, services_, parts);
  server_ = std::make_unique<http::testing::TestServer>(std::move(router));
  // Read per request, so the port known only now can still go in (no request came yet).
  config_.public_url = "http://127.0.0.1:" + std::to_string(server_->port());
}

namespace {

Reply read_reply(http::testing::Client& client) {
  Reply reply;
  auto response = client.read_response();
  if (!response) {
    ADD_FAILURE() << "No response";
    return reply;
  }
  reply.status = static_cast<int>(response->result_int());
  reply.body = response->body();
  // With exceptions off, a body that isn't JSON gives a discarded value instead of ending the
  // test.
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  if (auto it = response->find(http::bhttp::field::location); it != response->end()) reply.location = it->value();
  if (auto it = response->find("retry-after"); it != response->end()) reply.retry_after = it->value();
  if (auto it = response->find(http::bhttp::field::content_type); it != response->end()) {
    reply.content_type = it->value();
  }
  return reply;
}

}  // namespace

Reply SignInTest::request(const std::string& method, const std::string& target, const std::string& body,
                          const std::string& client) {
  http::testing::Client connection(port());
  std::string extra = "Connection: close\r\n";
  if (method == "POST") extra += "Content-Type: application/json\r\n";
  if (!client.empty()) extra += "X-Forwarded-For: 203.0.113.250, " + client + "\r\n";
  connection.send(http::testing::request_text(method, target, body, extra));
  return read_reply(connection);
}

Reply SignInTest::get(const std::string& url) {
  const Address address = parse_address(url);
  http::testing::Client connection(address.port);
  connection.send(http::testing::request_text("GET", address.target, {}, "Connection: close\r\n"));
  return read_reply(connection);
}

std::optional<store::User> SignInTest::session_user(const std::string& token) {
  auto session = store_.blocking().use_session(token_hash(token), clock_.load(), clock_.load() - 3600);
  EXPECT_TRUE(session.ok());
  // A failed lookup also fails the test, while an unknown token only answers nullopt.
  if (!session.ok() || !*session) return std::nullopt;
  return (*session)->user;
}

std::int64_t SignInTest::rows(const std::string& table) {
  auto db = database_.connect();
  // SQL can't bind a table name as a parameter, so it is joined into the text.
  auto counted = db->query("SELECT COUNT(*) FROM " + table, {});
  EXPECT_TRUE(counted.ok());
  // No count can be -1, so a failed query never passes for an empty table.
  return counted.ok() && !counted->empty() ? std::stoll(*counted->front()[0]) : -1;
}

}  // namespace tolva::server::auth::testing
