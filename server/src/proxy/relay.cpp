/*
 * Drains an upstream call into one in-memory reply under a size cap, and looks up a header by
 * name.
 */
#include "proxy/relay.h"

#include <boost/algorithm/string/predicate.hpp>

namespace tolva::server::proxy {

asio::awaitable<Collected> collect(UpstreamCall& call, std::size_t max_body) {
  Collected out;
  bool too_large = false;
  for (;;) {
    UpstreamPiece piece = co_await call.next();
    if (auto* head = std::get_if<UpstreamHead>(&piece)) {
      out.head = std::move(*head);
    } else if (auto* chunk = std::get_if<std::string>(&piece)) {
      if (too_large) continue;
      if (out.body.size() + chunk->size() > max_body) {
        too_large = true;
        // The loop runs on after the cancel, dropping later chunks until the end piece arrives, so
        // the call has ended on return.
        call.cancel();
        continue;
      }
      out.body.append(*chunk);
    } else {
      out.end = std::move(std::get<UpstreamEnd>(piece));
      break;
    }
  }
  // Replaces the cancelled end with one not marked cancelled, so the callers log it as a failure.
  if (too_large) out.end = UpstreamEnd{"The provider's reply was too large.", false};
  co_return out;
}

std::string header_value(const http::Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (boost::algorithm::iequals(header.name, name)) return header.value;
  }
  return {};
}

}  // namespace tolva::server::proxy
