// The proxy routes: /v1/messages (Anthropic), /v1/transcribe (Groq) and
// /v1/youtube-transcript (Supadata), each behind a session and the user's quotas.
#pragma once

#include <chrono>

#include "app/services.h"
#include "http/router.h"
#include "proxy/upstream.h"

namespace tolva::server::proxy {

// What the proxy routes share beside Services. It must outlive the server's
// io threads: handlers hold calls of its client.
struct ProxyParts {
  UpstreamClient upstream;
  // No byte from a provider for this long ends the request.
  std::chrono::milliseconds idle_timeout{120'000};
};

void add_proxy_routes(http::Router& router, Services& services, ProxyParts& parts);

// Each route's handler, for add_proxy_routes.
asio::awaitable<void> handle_messages(http::Exchange& exchange, Services& services, ProxyParts& parts);
asio::awaitable<void> handle_transcribe(http::Exchange& exchange, Services& services, ProxyParts& parts);
asio::awaitable<void> handle_youtube_transcript(http::Exchange& exchange, Services& services, ProxyParts& parts);

}  // namespace tolva::server::proxy
