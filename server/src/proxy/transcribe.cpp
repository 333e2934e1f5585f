// POST /v1/transcribe: the app's multipart upload (a WAV `file` and a `model`),
// counted in audio seconds from the WAV header, sent on to Groq unchanged with
// the server's key; the answer is {"text": …} as the app reads it.
#include <boost/asio/this_coro.hpp>

#include "auth/sessions.h"
#include "http/reply.h"
#include "proxy/audio.h"
#include "proxy/relay.h"
#include "proxy/routes.h"
#include "quota/quota.h"

namespace tolva::server::proxy {
namespace {

constexpr std::size_t kMaxReply = 4 * 1024 * 1024;

// Built outside the coroutine: GCC 12 mishandles initializer lists in coroutine frames.
UpstreamRequest groq_request(const Config& config, const http::Request& request, std::chrono::milliseconds idle) {
  UpstreamRequest upstream;
  upstream.url = config.groq.base_url + "/audio/transcriptions";
  upstream.headers = {{"authorization", "Bearer " + config.groq.key.reveal()},
                      {"content-type", std::string(request[http::bhttp::field::content_type])},
                      {"accept", "application/json"}};
  upstream.body = request.body();
  upstream.idle_timeout = idle;
  return upstream;
}

void answer_text(http::Exchange& exchange, const nlohmann::json& text) {
  exchange.respond(http::json_response(http::Status::ok, {{"text", text}}));
}

}  // namespace

asio::awaitable<void> handle_transcribe(http::Exchange& exchange, Services& services, ProxyParts& parts) {
  auto session = co_await auth::require_session(exchange, services);
  if (!session) co_return;
  const auto& request = exchange.request();
  const auto content_type = request.find(http::bhttp::field::content_type);
  auto boundary =
      multipart_boundary(content_type == request.end() ? std::string_view() : std::string_view(content_type->value()));
  if (!boundary) {
    exchange.refuse(http::Status::bad_request, boundary.error());
    co_return;
  }
  auto file = multipart_part(request.body(), *boundary, "file");
  if (!file) {
    exchange.refuse(http::Status::bad_request, file.error());
    co_return;
  }
  auto seconds = wav_seconds(*file);
  if (!seconds) {
    exchange.refuse(http::Status::bad_request, seconds.error());
    co_return;
  }
  if (services.config.groq.key.empty()) {
    exchange.refuse(http::Status::service_unavailable, "Voice transcription is not set up on this server.");
    co_return;
  }

  std::vector<quota::Need> needs;
  needs.push_back({store::QuotaKind::transcription_seconds, *seconds});
  auto reservation = co_await quota::reserve(exchange, services, session->user.id, std::move(needs));
  if (!reservation) co_return;

  const auto executor = co_await asio::this_coro::executor;
  auto started = parts.upstream.start(groq_request(services.config, request, parts.idle_timeout), executor);
  std::int64_t used_seconds = 0;
  if (!started) {
    exchange.log(spdlog::level::err, "the Groq request could not start: {}", started.error());
    exchange.refuse(http::Status::bad_gateway, "The transcription service could not be reached.");
  } else {
    exchange.on_client_gone((*started)->canceller());
    Collected reply = co_await collect(**started, kMaxReply);
    if (!reply.head || !reply.end.error.empty()) {
      if (!reply.end.cancelled) exchange.log(spdlog::level::warn, "the Groq request failed: {}", reply.end.error);
      exchange.refuse(http::Status::bad_gateway, "The transcription service could not be reached.");
    } else if (reply.head->status >= 200 && reply.head->status < 300) {
      const auto json = nlohmann::json::parse(reply.body, nullptr, false);
      const auto text = json.is_object() ? json.find("text") : json.end();
      if (text == json.end() || !text->is_string()) {
        exchange.log(spdlog::level::warn, "Groq answered {} without a text", reply.head->status);
        exchange.refuse(http::Status::bad_gateway, "The transcription service gave no text.");
      } else {
        used_seconds = *seconds;
        answer_text(exchange, *text);
      }
    } else {
      // Groq's own refusals (its key, its limits) are the server's problems, not the user's session.
      exchange.log(spdlog::level::warn, "Groq answered {}: {}", reply.head->status, reply.body.substr(0, 300));
      exchange.refuse(reply.head->status == 400 ? http::Status::bad_request : http::Status::bad_gateway,
                      reply.head->status == 400 ? "The transcription service could not read this audio."
                                                : "The transcription service failed. Try again in a moment.");
    }
  }
  std::vector<store::Usage> used;
  used.push_back({store::QuotaKind::transcription_seconds, used_seconds});
  co_await quota::settle(exchange, services, *reservation, std::move(used));
}

}  // namespace tolva::server::proxy
