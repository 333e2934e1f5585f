/*
 * Binds each proxy path to its handler, with a body limit and an error style. The lambdas hold
 * pointers to the caller's services and parts, so both must outlive the router.
 */
#include "proxy/routes.h"

namespace tolva::server::proxy {

void add_proxy_routes(http::Router& router, Services& services, ProxyParts& parts) {
  Services* s = &services;
  ProxyParts* p = &parts;
  router.add(http::Method::post, "/v1/messages",
             [s, p](http::Exchange& exchange) { return handle_messages(exchange, *s, *p); },
             {.max_body = services.config.messages_max_body, .errors = http::ErrorStyle::anthropic});
  // handle_transcribe pulls the body itself through read_body, piece by piece, hence stream_body;
  // the other routes leave it off.
  router.add(http::Method::post, "/v1/transcribe",
             [s, p](http::Exchange& exchange) { return handle_transcribe(exchange, *s, *p); },
             {.max_body = services.config.transcribe_max_body, .errors = http::ErrorStyle::anthropic, .stream_body = true});
  // The app reads this route's `error` member as its message, so refusals use the plain form.
  router.add(http::Method::get, "/v1/youtube-transcript",
             [s, p](http::Exchange& exchange) { return handle_youtube_transcript(exchange, *s, *p); },
             {.max_body = std::nullopt, .errors = http::ErrorStyle::plain});
}

}  // namespace tolva::server::proxy
