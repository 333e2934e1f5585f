/*
 * Registers a GET handler that answers at once with a fixed JSON body and consults no other server
 * state.
 */
#include "http/health.h"

#include "http/exchange.h"
#include "http/reply.h"

namespace tolva::server::http {

void add_health_route(Router& router) {
  router.add(Method::get, "/healthz", [](Exchange& exchange) -> asio::awaitable<void> {
    exchange.respond(json_response(Status::ok, {{"status", "ok"}}));
    co_return;
  });
}

}  // namespace tolva::server::http
