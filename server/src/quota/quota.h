// Per-user quotas around one upstream request: reserve before anything goes
// upstream (refused: 429 with retry-after and Anthropic's error form, type
// quota_exceeded, on every route, since that is what the app recognises), settle
// with the real use afterwards. The store makes the reservation atomic.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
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

// The limits in force for one kind: each window's override when the user has one, else the default.
store::QuotaAsk ask_for(const Config& config, const std::vector<store::QuotaOverride>& overrides, const Need& need);

// The reservation, or std::nullopt with the refusal already set on the exchange
// (429 for a quota, 503 when the store fails).
asio::awaitable<std::optional<store::Reservation>> reserve(http::Exchange& exchange, Services& services,
                                                           std::int64_t user_id, std::vector<Need> needs);

// Replaces the reservation by the real use; a failure is only logged (the
// answer has gone out already).
asio::awaitable<void> settle(http::Exchange& exchange, Services& services, store::Reservation reservation,
                             std::vector<store::Usage> used);

}  // namespace tolva::server::quota
