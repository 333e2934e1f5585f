// POST /v1/transcribe: the app's multipart upload (a WAV `file` and a `model`),
// counted in audio seconds from the WAV header, sent on to Groq unchanged with
// the server's key; the answer is {"text": …} as the app reads it. On a route that
// streams its body the upload goes on to Groq as it arrives: only its first bytes
// (up to the WAV header) are held, to reserve the quota before Groq is asked.
#include <boost/asio/this_coro.hpp>

#include <charconv>

#include "auth/sessions.h"
#include "http/reply.h"
#include "proxy/audio.h"
#include "proxy/relay.h"
#include "proxy/routes.h"
#include "quota/quota.h"

namespace tolva::server::proxy {
namespace {

constexpr std::size_t kMaxReply = 4 * 1024 * 1024;
// The part headers and the WAV header must come within the upload's first bytes.
constexpr std::size_t kMaxStart = 64 * 1024;

// Built outside the coroutine: GCC 12 mishandles initializer lists in coroutine frames.
UpstreamRequest groq_request(const Config& config, const http::Request& request, std::chrono::milliseconds idle,
                             std::optional<std::uint64_t> length) {
  UpstreamRequest upstream;
  upstream.url = config.groq.base_url + "/audio/transcriptions";
  upstream.headers = {{"authorization", "Bearer " + config.groq.key.reveal()},
                      {"content-type", std::string(request[http::bhttp::field::content_type])},
                      {"accept", "application/json"}};
  upstream.streamed_body_size = length ? static_cast<std::int64_t>(*length) : -1;
  upstream.idle_timeout = idle;
  return upstream;
}

// The announced body length; none when the body comes chunked.
std::optional<std::uint64_t> content_length(const http::Request& request) {
  const auto field = request.find(http::bhttp::field::content_length);
  if (field == request.end()) return std::nullopt;
  std::uint64_t length = 0;
  const std::string_view text = field->value();
  if (std::from_chars(text.data(), text.data() + text.size(), length).ec != std::errc()) return std::nullopt;
  return length;
}

// The audio seconds from the upload's first bytes (`whole`: the whole upload), in
// a body of at most `body_size` bytes.
Result<std::int64_t> upload_seconds(std::string_view start, bool whole, const std::string& boundary,
                                    std::uint64_t body_size) {
  if (whole) {
    auto file = multipart_part(start, boundary, "file");
    if (!file) return fail(file.error());
    return wav_seconds(*file);
  }
  const auto offset = multipart_part_start(start, boundary, "file");
  if (!offset) return fail("The upload has no file part.");
  return wav_seconds(start.substr(*offset), body_size - *offset);
}

void answer_text(http::Exchange& exchange, const nlohmann::json& text) {
  exchange.respond(http::json_response(http::Status::ok, {{"text", text}}));
}

// The rest of the upload after `start`, on to Groq; false when the client's body
// failed (the connection answers) or Groq stopped taking it.
asio::awaitable<bool> pass_upload(http::Exchange& exchange, UpstreamCall& call, std::string start, bool whole) {
  if (!co_await call.send_body(std::move(start))) co_return false;
  while (!whole) {
    auto piece = co_await exchange.read_body();
    if (!piece) {
      call.cancel();
      co_return false;
    }
    whole = piece->last;
    if (!co_await call.send_body(std::move(piece->bytes))) co_return false;
  }
  co_return co_await call.end_body();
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
  const auto length = content_length(request);
  const std::uint64_t body_size = length ? *length : services.config.transcribe_max_body;
  std::string start;
  bool whole = false;
  std::optional<Result<std::int64_t>> seconds;
  while (!seconds) {
    auto piece = co_await exchange.read_body();
    if (!piece) co_return;  // too large or cut off: the connection answers, or the client is gone
    start += piece->bytes;
    whole = piece->last;
    auto counted = upload_seconds(start, whole, *boundary, body_size);
    if (counted || whole || start.size() >= kMaxStart) seconds = std::move(counted);
  }
  if (!*seconds) {
    exchange.refuse(http::Status::bad_request, seconds->error());
    co_return;
  }
  if (services.config.groq.key.empty()) {
    exchange.refuse(http::Status::service_unavailable, "Voice transcription is not set up on this server.");
    co_return;
  }

  std::vector<quota::Need> needs;
  needs.push_back({store::QuotaKind::transcription_seconds, **seconds});
  auto reservation = co_await quota::reserve(exchange, services, session->user.id, std::move(needs));
  if (!reservation) co_return;

  const auto executor = co_await asio::this_coro::executor;
  auto started = parts.upstream.start(groq_request(services.config, request, parts.idle_timeout, length), executor);
  std::int64_t used_seconds = 0;
  if (!started) {
    exchange.log(spdlog::level::err, "the Groq request could not start: {}", started.error());
    exchange.refuse(http::Status::bad_gateway, "The transcription service could not be reached.");
  } else {
    exchange.on_client_gone((*started)->canceller());
    const bool passed = co_await pass_upload(exchange, **started, std::move(start), whole);
    Collected reply = co_await collect(**started, kMaxReply);
    if (!passed && exchange.client_gone()) {
      // Nobody to answer; the upload was cancelled.
    } else if (!reply.head || !reply.end.error.empty()) {
      if (!reply.end.cancelled) exchange.log(spdlog::level::warn, "the Groq request failed: {}", reply.end.error);
      exchange.refuse(http::Status::bad_gateway, "The transcription service could not be reached.");
    } else if (reply.head->status >= 200 && reply.head->status < 300) {
      const auto json = nlohmann::json::parse(reply.body, nullptr, false);
      const auto text = json.is_object() ? json.find("text") : json.end();
      if (text == json.end() || !text->is_string()) {
        exchange.log(spdlog::level::warn, "Groq answered {} without a text", reply.head->status);
        exchange.refuse(http::Status::bad_gateway, "The transcription service gave no text.");
      } else {
        used_seconds = **seconds;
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
