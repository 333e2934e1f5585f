// Per-user quotas around one upstream request: reserve before anything goes
// upstream (refused: 429 with retry-after and Anthropic's error form, type
// quota_exceeded, on every route, since that is what the app recognises), settle
// with the real use afterwards. The store makes the reservation atomic.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/services.h"
#include "http/exchange.h"
#include "store/types.h"

namespace tolva::server::quota {

namespace asio = boost::asio;

struct Need {
  store::QuotaKind kind = store::QuotaKind::ai_requests;
  std::int64_t amount = 0;
};

inline constexpr std::string_view kQuotaExceeded = "quota_exceeded";

// The configured limits of a kind; kinds that are only recorded have none.
const QuotaDefaults& defaults_for(const Config& config, store::QuotaKind kind);

// The limits in force for one kind: each window's override when the user has one, else the default.
store::QuotaAsk ask_for(const Config& config, const std::vector<store::QuotaOverride>& overrides, const Need& need);

// A reservation that is settled on every path. The handler tells it what the
// request has used so far (saw) and settles at the end. Destroyed unsettled (the
// handler threw, or its frame was dropped mid-way), it settles with what was last
// seen, on the store's workers: nothing waits on the network loop, and the
// reserved estimate never stays counted.
class Held {
 public:
  Held(store::AsyncStore& store, store::Reservation reservation, std::string request_id);
  Held(Held&& other) noexcept;
  Held& operator=(Held&&) = delete;
  Held(const Held&) = delete;
  ~Held();

  void saw(std::vector<store::Usage> used) { seen_ = std::move(used); }
  // Settles with what was seen (nothing seen: the reservation is released); a
  // failure is only logged (the answer has gone out already).
  asio::awaitable<void> settle(http::Exchange& exchange);

 private:
  store::AsyncStore* store_;
  std::optional<store::Reservation> reservation_;  // empty once settled or moved from
  std::vector<store::Usage> seen_;
  std::string request_id_;
};

// The held reservation, or std::nullopt with the refusal already set on the
// exchange (429 for a quota, 503 when the store fails).
asio::awaitable<std::optional<Held>> hold(http::Exchange& exchange, Services& services, std::int64_t user_id,
                                          std::vector<Need> needs);

// The same as a bare reservation, settled by the caller with settle().
asio::awaitable<std::optional<store::Reservation>> reserve(http::Exchange& exchange, Services& services,
                                                           std::int64_t user_id, std::vector<Need> needs);

// Replaces the reservation by the real use; a failure is only logged.
asio::awaitable<void> settle(http::Exchange& exchange, Services& services, store::Reservation reservation,
                             std::vector<store::Usage> used);

}  // namespace tolva::server::quota
