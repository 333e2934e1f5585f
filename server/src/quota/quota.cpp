/*
 * Puts a quota reservation around a request, with the store calls run on its workers. The needs
 * are combined with the user's limits into asks, which the store grants or refuses; a refusal or
 * failure becomes the reply on the exchange. There are two ways to use it: hold returns a guard
 * that settles itself if it is dropped, while reserve returns a plain reservation that the caller
 * must pass to settle. Either way, the reserved amount gives way to the real use at settlement.
 */
#include "quota/quota.h"

#include <boost/asio/use_awaitable.hpp>

#include <string>

#include "http/reply.h"
#include "quota/wording.h"

namespace tolva::server::quota {
namespace {


// What the store's worker hands back. The guard is made there, so a reply that is
// dropped on its way to the handler (its frame destroyed meanwhile) still releases.
struct Reserved {
  Result<store::ReserveOutcome> outcome;
  // Set only when the outcome is a reservation, not a refusal or an error.
  std::optional<Held> held;
};

// The lambda runs on a worker, so the id and needs are held by value. The config is held by
// reference and must outlive the call. The time is read before queueing, so waiting for a worker
// does not shift it.
asio::awaitable<Reserved> reserve_held(Services& services, const std::string& request_id, std::int64_t user_id,
                                       std::vector<Need> needs) {
  const Config& config = services.config;
  const store::Seconds now = services.now();
  // A pointer to the async store, not the plain one the worker receives, because Held needs it
  // later to queue its own settlement.
  store::AsyncStore* async = &services.store;
  auto call = [&config, async, request_id, user_id, needs = std::move(needs), now](store::Store& store) {
    Reserved out{fail("No reservation was made."), std::nullopt};
    auto overrides = store.user_quotas(user_id);
    if (!overrides) {
      out.outcome = fail(overrides.error());
      return out;
    }
    std::vector<store::QuotaAsk> asks;
    for (const Need& need : needs) asks.push_back(ask_for(config, *overrides, need));
    out.outcome = store.reserve(user_id, asks, now);
    // An ok result may still be a quota refusal, so the variant is tested before a guard is made.
    if (out.outcome.ok()) {
      if (const auto* made = std::get_if<store::Reservation>(&*out.outcome))
        out.held.emplace(*async, *made, request_id);
    }
    return out;
  };
  co_return co_await services.store.run(std::move(call), asio::use_awaitable);
}

// Sets the refusal when there is no reservation; true when there is one.
bool answer_refusal(http::Exchange& exchange, const Result<store::ReserveOutcome>& outcome) {
  if (!outcome) {
    exchange.log(spdlog::level::err, "the quota reservation failed: {}", outcome.error());
    exchange.refuse(http::Status::service_unavailable, "The server can't check your usage right now. Try again soon.");
    return false;
  }
  if (const auto* refusal = std::get_if<store::QuotaRefusal>(&*outcome)) {
    exchange.log(spdlog::level::info, "quota {} ({}) refused", store::quota_kind_name(refusal->kind),
                 refusal->window == store::Window::day ? "day" : "minute");
    auto reply = http::error_response(http::Status::too_many_requests, http::ErrorStyle::anthropic,
                                      refusal_sentence(*refusal), kQuotaExceeded);
    // At least 1, so a client is never told to retry after zero seconds.
    reply.set("retry-after", std::to_string(std::max<store::Seconds>(1, refusal->retry_after)));
    exchange.respond(std::move(reply));
    return false;
  }
  return true;
}

}  // namespace

// Returns a reference into the config or to the static object, so the result is valid only as long
// as the config.
const QuotaDefaults& defaults_for(const Config& config, store::QuotaKind kind) {
  static const QuotaDefaults kUnlimited{std::nullopt, std::nullopt};
  switch (kind) {
    case store::QuotaKind::ai_requests:
      return config.quota_ai_requests;
    case store::QuotaKind::ai_tokens:
      return config.quota_ai_tokens;
    case store::QuotaKind::transcription_seconds:
      return config.quota_transcription_seconds;
    case store::QuotaKind::transcripts:
      return config.quota_transcripts;
    case store::QuotaKind::ai_cache_write_tokens:
    case store::QuotaKind::ai_cache_read_tokens:
    case store::QuotaKind::ai_web_searches:
      return kUnlimited;
  }
  return config.quota_ai_requests;
}

// Each window is overridden separately. With defaults of 10 per minute and 100 per day, an
// override that sets only 500 per day gives 10 and 500. An override can replace a limit but not
// remove one, since an empty field means the default stays.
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

Held::Held(store::AsyncStore& store, store::Reservation reservation, std::string request_id)
    : store_(&store), reservation_(reservation), request_id_(std::move(request_id)) {}

// Moving an optional leaves the source engaged, so the exchange empties it by hand. Otherwise both
// destructors would settle the same reservation.
Held::Held(Held&& other) noexcept
    : store_(other.store_),
      reservation_(std::exchange(other.reservation_, std::nullopt)),
      seen_(std::move(other.seen_)),
      request_id_(std::move(other.request_id_)) {}

// Does nothing once settle has run or the guard was moved from. An exception leaving a destructor
// would end the process, so failures to queue the work are caught and logged.
Held::~Held() {
  if (!reservation_) return;
  try {
    spdlog::warn("{} the request ended early; its quota reservation is settled with what was seen", request_id_);
    // Captures values and not this, because the guard is gone by the time a worker runs it. It
    // needs its own try block: the outer one covers only the queueing, not what is thrown later on
    // the worker.
    auto call = [reservation = *reservation_, used = std::move(seen_), id = request_id_](store::Store& store) {
      try {
        auto done = store.settle(reservation, used);
        if (!done.ok()) spdlog::error("{} settling the quota reservation failed: {}", id, done.error());
      } catch (const std::exception& error) {
        spdlog::error("{} settling the quota reservation failed: {}", id, error.what());
      }
    };
    store_->detach(std::move(call));
  } catch (const std::exception& error) {
    spdlog::error("{} the quota reservation could not be settled: {}", request_id_, error.what());
  }
}

// A second call returns at once, as the first has emptied the reservation. Call saw with the final
// use beforehand, because seen_ is moved into the call here.
asio::awaitable<void> Held::settle(http::Exchange& exchange) {
  if (!reservation_) co_return;
  // Taken before the wait: once the call is queued the store settles it whatever
  // becomes of this frame.
  const store::Reservation reservation = *std::exchange(reservation_, std::nullopt);
  auto call = [reservation, used = std::move(seen_)](store::Store& store) { return store.settle(reservation, used); };
  auto done = co_await store_->run(std::move(call), asio::use_awaitable);
  if (!done.ok()) exchange.log(spdlog::level::err, "settling the quota reservation failed: {}", done.error());
}

asio::awaitable<std::optional<Held>> hold(http::Exchange& exchange, Services& services, std::int64_t user_id,
                                          std::vector<Need> needs) {
  Reserved reserved = co_await reserve_held(services, exchange.request_id(), user_id, std::move(needs));
  if (!answer_refusal(exchange, reserved.outcome)) co_return std::nullopt;
  // The guard is present here: a true answer means the outcome was a reservation, and reserve_held
  // made the guard with it.
  co_return std::move(reserved.held);
}

// No guard covers this reservation, so the caller has to reach settle on every path, including its
// error paths.
asio::awaitable<std::optional<store::Reservation>> reserve(http::Exchange& exchange, Services& services,
                                                           std::int64_t user_id, std::vector<Need> needs) {
  const Config& config = services.config;
  const store::Seconds now = services.now();
  // The return type is spelled out because the lambda returns both a failure and the store's own
  // result.
  auto call = [&config, user_id, needs = std::move(needs), now](store::Store& store) -> Result<store::ReserveOutcome> {
    auto overrides = store.user_quotas(user_id);
    if (!overrides) return fail(overrides.error());
    std::vector<store::QuotaAsk> asks;
    for (const Need& need : needs) asks.push_back(ask_for(config, *overrides, need));
    return store.reserve(user_id, asks, now);
  };
  auto outcome = co_await services.store.run(std::move(call), asio::use_awaitable);
  if (!answer_refusal(exchange, outcome)) co_return std::nullopt;
  co_return std::get<store::Reservation>(*outcome);
}

// The reservation and the use are copied or moved into the call, so the worker does not depend on
// this frame.
asio::awaitable<void> settle(http::Exchange& exchange, Services& services, store::Reservation reservation,
                             std::vector<store::Usage> used) {
  auto call = [reservation, used = std::move(used)](store::Store& store) { return store.settle(reservation, used); };
  auto done = co_await services.store.run(std::move(call), asio::use_awaitable);
  if (!done.ok()) exchange.log(spdlog::level::err, "settling the quota reservation failed: {}", done.error());
}

}  // namespace tolva::server::quota
