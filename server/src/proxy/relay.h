// Reading a whole (small) upstream reply, for the routes that do not stream.
#pragma once

#include <optional>
#include <string>

#include "proxy/upstream.h"

namespace tolva::server::proxy {

struct Collected {
  std::optional<UpstreamHead> head;  // none: no answer came
  std::string body;
  UpstreamEnd end;
};

// Stops (and cancels) once the body passes `max_body`; that is an error in `end`.
asio::awaitable<Collected> collect(UpstreamCall& call, std::size_t max_body);

// The first header of that name (any case), or empty.
std::string header_value(const http::Headers& headers, std::string_view name);

}  // namespace tolva::server::proxy
