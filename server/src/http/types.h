// Names shared by the HTTP layer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace tolva::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;
using Status = bhttp::status;
using Method = bhttp::verb;

// How a route words its refusals: {"error": sentence, "code"?} for the account
// endpoints, Anthropic's {"type":"error","error":{type,message}} for the proxy.
enum class ErrorStyle { plain, anthropic };

struct Limits {
  std::uint64_t max_header = 16 * 1024;
  std::uint64_t max_body = 1024 * 1024;  // for routes without a limit of their own
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds write_timeout{60'000};
};

struct ServerOptions {
  Limits limits;
  std::vector<std::string> cors_origins;
  std::chrono::milliseconds shutdown_grace{10'000};
  // Set: every connection speaks TLS (tls.h makes it); none: plain HTTP.
  std::shared_ptr<asio::ssl::context> tls;
};

}  // namespace tolva::server::http
