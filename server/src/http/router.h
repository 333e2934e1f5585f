// Method + exact path → handler coroutine. Queries are not part of the match.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.h"

namespace tolva::server::http {

class Exchange;
using Handler = std::function<asio::awaitable<void>(Exchange&)>;

struct RouteOptions {
  std::optional<std::uint64_t> max_body;  // else the server's default
  ErrorStyle errors = ErrorStyle::plain;
  // The handler reads the body itself, piece by piece as it arrives (Exchange::read_body),
  // instead of the connection buffering it whole before the handler runs.
  bool stream_body = false;
};

struct Route {
  Method method;
  std::string path;
  Handler handler;
  RouteOptions options;
};

class Router {
 public:
  void add(Method method, std::string path, Handler handler, RouteOptions options = {});

  struct Match {
    const Route* route = nullptr;  // null: no route for this method
    std::vector<Method> allowed;   // the methods the path has; empty: unknown path
  };
  Match find(Method method, std::string_view path) const;
  // Refusals for paths without a route use the style of the proxy paths under /v1/.
  static ErrorStyle style_for_unknown(std::string_view path);

 private:
  std::vector<Route> routes_;
};

// The path of a request target, without its query.
std::string_view target_path(std::string_view target);

}  // namespace tolva::server::http
