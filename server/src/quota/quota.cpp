#include "quota/quota.h"

#include <boost/asio/use_awaitable.hpp>

#include <string>

#include "http/reply.h"
#include "quota/wording.h"

namespace tolva::server::quota {
namespace {

const QuotaDefaults& defaults_for(const Config& config, store::QuotaKind kind) {
  switch (kind) {
    case store::QuotaKind::ai_requests:
      return config.quota_ai_requests;
    case store::QuotaKind::ai_tokens:
      return config.quota_ai_tokens;
    case store::QuotaKind::transcription_seconds:
      return config.quota_transcription_seconds;
    case store::QuotaKind::transcripts:
      return config.quota_transcripts;
  }
  return config.quota_ai_requests;
}

}  // namespace

store::QuotaAsk ask_for(const Config& config, const std::vector<store::QuotaOverride>& overrides, const Need& need) {
  const QuotaDefaults& defaults = defaults_for(config, need.kind);
  store::QuotaAsk ask{need.kind, need.amount, defaults.per_minute, defaults.per_day};
  for (const store::QuotaOverride& own : overrides) {
    if (own.kind != need.kind) continue;
    if (own.per_minute) ask.per_minute = own.per_minute;
    if (own.per_day) ask.per_day = own.per_day;
  }
  return ask;
}

asio::awaitable<std::optional<store::Reservation>> reserve(http::Exchange& exchange, Services& services,
                                                           std::int64_t user_id, std::vector<Need> needs) {
  const Config& config = services.config;
  const store::Seconds now = services.now();
  auto call = [&config, user_id, needs = std::move(needs), now](store::Store& store) -> Result<store::ReserveOutcome> {
    auto overrides = store.user_quotas(user_id);
    if (!overrides) return fail(overrides.error());
    std::vector<store::QuotaAsk> asks;
    for (const Need& need : needs) asks.push_back(ask_for(config, *overrides, need));
    return store.reserve(user_id, asks, now);
  };
  auto outcome = co_await services.store.run(std::move(call), asio::use_awaitable);
  if (!outcome) {
    exchange.log(spdlog::level::err, "the quota reservation failed: {}", outcome.error());
    exchange.refuse(http::Status::service_unavailable, "The server can't check your usage right now. Try again soon.");
    co_return std::nullopt;
  }
  if (const auto* refusal = std::get_if<store::QuotaRefusal>(&*outcome)) {
    exchange.log(spdlog::level::info, "quota {} ({}) refused", store::quota_kind_name(refusal->kind),
                 refusal->window == store::Window::day ? "day" : "minute");
    auto reply = http::error_response(http::Status::too_many_requests, http::ErrorStyle::anthropic,
                                      refusal_sentence(*refusal), kQuotaExceeded);
    reply.set("retry-after", std::to_string(std::max<store::Seconds>(1, refusal->retry_after)));
    exchange.respond(std::move(reply));
    co_return std::nullopt;
  }
  co_return std::get<store::Reservation>(*outcome);
}

asio::awaitable<void> settle(http::Exchange& exchange, Services& services, store::Reservation reservation,
                             std::vector<store::Usage> used) {
  auto call = [reservation, used = std::move(used)](store::Store& store) { return store.settle(reservation, used); };
  auto done = co_await services.store.run(std::move(call), asio::use_awaitable);
  if (!done.ok()) exchange.log(spdlog::level::err, "settling the quota reservation failed: {}", done.error());
}

}  // namespace tolva::server::quota
