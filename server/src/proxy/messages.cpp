// POST /v1/messages: checked, reserved against the user's quotas, forwarded to
// Anthropic with the server's key, and answered unchanged. A streamed answer is
// passed on chunk by chunk as it arrives; its usage is read on the way.
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/this_coro.hpp>

#include "auth/sessions.h"
#include "http/reply.h"
#include "proxy/message_check.h"
#include "proxy/relay.h"
#include "proxy/routes.h"
#include "proxy/usage.h"
#include "quota/quota.h"

namespace tolva::server::proxy {
namespace {

// Headers of Anthropic's reply that the app's SDK reads. Rate-limit headers are
// about the server's key, not the user, and stay here; request-id is the
// server's own (the HTTP layer sets it), Anthropic's goes to the log.
constexpr std::string_view kPassedHeaders[] = {"content-type", "retry-after", "x-should-retry"};
constexpr std::size_t kMaxJsonReply = 64 * 1024 * 1024;

http::Headers passed_headers(const http::Headers& upstream) {
  http::Headers out;
  for (const auto& header : upstream) {
    for (std::string_view name : kPassedHeaders) {
      if (boost::algorithm::iequals(header.name, name)) out.push_back(header);
    }
  }
  return out;
}

UpstreamRequest anthropic_request(const http::Exchange& exchange, const Services& services, const ProxyParts& parts) {
  const Config& config = services.config;
  UpstreamRequest request;
  request.url = config.anthropic.base_url + "/v1/messages";
  request.headers = {{"x-api-key", std::string(config.anthropic.key.reveal())},
                     {"anthropic-version", config.anthropic_version},
                     {"content-type", "application/json"},
                     {"accept", "application/json"}};
  const auto beta = exchange.request().find("anthropic-beta");
  if (beta != exchange.request().end()) {
    std::string betas = allowed_betas(beta->value(), config.anthropic_betas);
    if (!betas.empty()) request.headers.push_back({"anthropic-beta", std::move(betas)});
  }
  request.body = exchange.request().body();
  request.idle_timeout = parts.idle_timeout;
  return request;
}

// An error event in Anthropic's stream form, for a stream the provider broke off.
std::string stream_error_event(std::string_view message) {
  const nlohmann::json data = {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}};
  return "event: error\ndata: " + data.dump() + "\n\n";
}

}  // namespace

asio::awaitable<void> handle_messages(http::Exchange& exchange, Services& services, ProxyParts& parts) {
  auto session = co_await auth::require_session(exchange, services);
  if (!session) co_return;
  auto body = exchange.json_body();
  if (!body) co_return;
  auto checked = check_message_request(*body, services.config);
  if (!checked) {
    exchange.refuse(http::Status::bad_request, checked.error());
    co_return;
  }
  if (services.config.anthropic.key.empty()) {
    exchange.refuse(http::Status::service_unavailable, "The AI service is not set up on this server.");
    co_return;
  }

  std::vector<quota::Need> needs;
  needs.push_back({store::QuotaKind::ai_requests, 1});
  needs.push_back({store::QuotaKind::ai_tokens, checked->max_tokens + checked->input_estimate});
  auto held = co_await quota::hold(exchange, services, session->user.id, std::move(needs));
  if (!held) co_return;

  const auto executor = co_await asio::this_coro::executor;
  auto started = parts.upstream.start(anthropic_request(exchange, services, parts), executor);
  if (!started) {
    exchange.log(spdlog::level::err, "the Anthropic request could not start: {}", started.error());
    exchange.refuse(http::Status::bad_gateway, "The AI service could not be reached. Try again in a moment.");
    co_await held->settle(exchange);  // nothing seen: released
    co_return;
  }
  UpstreamCall& call = **started;
  exchange.on_client_gone(call.canceller());

  std::optional<UpstreamHead> head;
  bool streaming = false;
  StreamUsage stream_usage;
  std::string reply_body;
  UpstreamEnd end;
  for (;;) {
    UpstreamPiece piece = co_await call.next();
    if (auto* got = std::get_if<UpstreamHead>(&piece)) {
      head = std::move(*got);
      held->saw(usage_records(stream_usage.usage(), true));
      const bool ok = head->status >= 200 && head->status < 300;
      streaming =
          ok && boost::algorithm::istarts_with(header_value(head->headers, "content-type"), "text/event-stream");
      if (streaming) {
        const auto headers = passed_headers(head->headers);
        if (!co_await exchange.start_stream(static_cast<http::Status>(head->status), headers)) call.cancel();
      }
    } else if (auto* chunk = std::get_if<std::string>(&piece)) {
      if (streaming) {
        stream_usage.feed(*chunk);
        held->saw(usage_records(stream_usage.usage(), true));
        if (!co_await exchange.send_chunk(*chunk)) call.cancel();
      } else if (reply_body.size() + chunk->size() <= kMaxJsonReply) {
        reply_body.append(*chunk);
      } else {
        call.cancel();
      }
    } else {
      end = std::move(std::get<UpstreamEnd>(piece));
      break;
    }
  }

  AiUsage usage = stream_usage.usage();
  if (streaming) {
    if (!end.error.empty() && !end.cancelled) {
      exchange.log(spdlog::level::warn, "the Anthropic stream broke off: {}", end.error);
      const std::string event = stream_error_event("The AI service's answer broke off. Try again.");
      co_await exchange.send_chunk(event);
    }
    co_await exchange.end_stream();
  } else if (head && end.error.empty()) {
    if (head->status == 401) {
      // Anthropic refused the server's own key. Passed on, the app would take it
      // for the user's session ending and sign them out.
      exchange.log(spdlog::level::err, "Anthropic refused the server's key: {}", reply_body.substr(0, 300));
      exchange.refuse(http::Status::bad_gateway, "The AI service refused this server's key. Tell the administrator.");
    } else {
      http::Response reply{static_cast<http::Status>(head->status), 11};
      for (const auto& [name, value] : passed_headers(head->headers)) reply.set(name, value);
      if (head->status >= 200 && head->status < 300) {
        const auto json = nlohmann::json::parse(reply_body, nullptr, false);
        if (json.is_object()) usage.update(json.value("usage", nlohmann::json::object()));
      }
      reply.body() = std::move(reply_body);
      reply.prepare_payload();
      exchange.respond(std::move(reply));
    }
  } else if (!end.cancelled) {
    exchange.log(spdlog::level::warn, "the Anthropic request failed: {}", end.error);
    exchange.refuse(http::Status::bad_gateway, "The AI service could not be reached. Try again in a moment.");
  }

  exchange.log(spdlog::level::info, "messages: status {} ({}), {} input, {} output, {} cache tokens, {} web searches{}",
               head ? head->status : 0, head ? header_value(head->headers, "request-id") : std::string(),
               usage.input_tokens, usage.output_tokens, usage.cache_creation_tokens + usage.cache_read_tokens,
               usage.web_searches, end.cancelled ? ", cancelled" : "");
  // A request the provider answered counts; what it cost is what it reported.
  held->saw(usage_records(usage, head.has_value()));
  co_await held->settle(exchange);
}

}  // namespace tolva::server::proxy
