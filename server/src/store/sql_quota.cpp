// Quota reservations. A reservation adds its amounts to the user's current minute
// and day windows in one transaction; each window row is raised only if it stays
// within its limit (the check and the raise are one statement, under the row's
// lock), so concurrent reservations, on any number of instances, never pass a
// limit together. Rows are always visited in one order (kind, then minute before
// day), so two transactions never wait on each other in a cycle.
#include <algorithm>
#include <map>
#include <string>

#include "store/sql_store.h"

namespace tolva::server::store {
namespace {

constexpr std::string_view kRaiseWithin =
    "INSERT INTO usage_windows (user_id, kind, span, start, used) VALUES ($1, $2, $3, $4, $5) "
    "ON CONFLICT (user_id, kind, span, start) DO UPDATE SET used = usage_windows.used + excluded.used "
    "WHERE usage_windows.used + excluded.used <= $6 RETURNING used";
constexpr std::string_view kRaise =
    "INSERT INTO usage_windows (user_id, kind, span, start, used) VALUES ($1, $2, $3, $4, $5) "
    "ON CONFLICT (user_id, kind, span, start) DO UPDATE SET used = usage_windows.used + excluded.used "
    "RETURNING used";
constexpr std::string_view kLower =
    "UPDATE usage_windows SET used = used + $5 WHERE user_id = $1 AND kind = $2 AND span = $3 AND start = $4";

struct WindowAt {
  Window window;
  Seconds span;
  Seconds start;
  std::optional<std::int64_t> limit;
};

Result<void> adjust(Connection& db, std::int64_t user_id, QuotaKind kind, Seconds span, Seconds start,
                    std::int64_t delta) {
  auto done = db.query(delta < 0 ? kLower : kRaise, {user_id, quota_kind_name(kind), span, start, delta});
  if (!done.ok()) return fail(done.error());
  return {};
}

}  // namespace

Result<ReserveOutcome> SqlStore::reserve(std::int64_t user_id, std::span<const QuotaAsk> asks, Seconds now) {
  // One entry per kind, in kind order: the lock order.
  std::map<QuotaKind, QuotaAsk> merged;
  for (const QuotaAsk& ask : asks) {
    if (ask.amount < 0) return fail("A quota reservation cannot be negative.");
    auto [at, fresh] = merged.try_emplace(ask.kind, ask);
    if (!fresh) at->second.amount += ask.amount;
  }
  const Seconds minute = window_start(Window::minute, now);
  const Seconds day = window_start(Window::day, now);
  auto refusal = [now](QuotaKind kind, const WindowAt& at) {
    return ReserveOutcome(QuotaRefusal{kind, at.window, at.start + at.span - now});
  };
  for (const auto& [kind, ask] : merged) {
    for (const WindowAt at :
         {WindowAt{Window::minute, kMinute, minute, ask.per_minute}, WindowAt{Window::day, kDay, day, ask.per_day}}) {
      if (at.limit && ask.amount > *at.limit) return refusal(kind, at);
    }
  }

  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  Transaction tx(**db);
  if (auto begun = tx.begin(); !begun.ok()) return fail(begun.error());
  for (const auto& [kind, ask] : merged) {
    for (const WindowAt at :
         {WindowAt{Window::minute, kMinute, minute, ask.per_minute}, WindowAt{Window::day, kDay, day, ask.per_day}}) {
      if (at.window == Window::minute && !has_quota(kind)) continue;  // as settle keeps it
      const std::string_view name = quota_kind_name(kind);
      auto raised = at.limit ? (*db)->query(kRaiseWithin, {user_id, name, at.span, at.start, ask.amount, *at.limit})
                             : (*db)->query(kRaise, {user_id, name, at.span, at.start, ask.amount});
      if (!raised.ok()) return fail(raised.error());
      if (raised->empty()) return refusal(kind, at);  // the transaction rolls back
    }
  }
  auto made =
      (*db)->query("INSERT INTO reservations (user_id, minute_start, day_start) VALUES ($1, $2, $3) RETURNING id",
                   {user_id, minute, day});
  if (!made.ok()) return fail(made.error());
  if (made->empty()) return fail("The database returned no reservation.");
  const std::int64_t id = cell_int(made->front()[0]);
  for (const auto& [kind, ask] : merged) {
    auto item = (*db)->query("INSERT INTO reservation_items (reservation_id, kind, amount) VALUES ($1, $2, $3)",
                             {id, quota_kind_name(kind), ask.amount});
    if (!item.ok()) return fail(item.error());
  }
  if (auto done = tx.commit(); !done.ok()) return fail(done.error());
  return ReserveOutcome(Reservation{id});
}

Result<void> SqlStore::settle(const Reservation& reservation, std::span<const Usage> actual) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  Transaction tx(**db);
  if (auto begun = tx.begin(); !begun.ok()) return begun;
  auto items = (*db)->query("SELECT kind, amount FROM reservation_items WHERE reservation_id = $1", {reservation.id});
  if (!items.ok()) return fail(items.error());
  if (auto gone = (*db)->query("DELETE FROM reservation_items WHERE reservation_id = $1", {reservation.id});
      !gone.ok()) {
    return fail(gone.error());
  }
  // Deleting the reservation is the claim: a second settle of it finds nothing.
  auto taken = (*db)->query("DELETE FROM reservations WHERE id = $1 RETURNING user_id, minute_start, day_start",
                            {reservation.id});
  if (!taken.ok()) return fail(taken.error());
  if (taken->empty()) return fail("The quota reservation was already settled, or never made.");
  const std::int64_t user_id = cell_int(taken->front()[0]);
  const Seconds minute = cell_int(taken->front()[1]);
  const Seconds day = cell_int(taken->front()[2]);

  std::map<QuotaKind, std::int64_t> delta;
  for (const Row& row : *items) {
    if (auto kind = parse_usage_kind(cell_text(row[0]))) delta[*kind] -= cell_int(row[1]);
  }
  for (const Usage& used : actual) delta[used.kind] += std::max<std::int64_t>(used.amount, 0);
  for (const auto& [kind, change] : delta) {
    if (change == 0) continue;
    // Use without a quota has no limit per minute to check against: its day is enough.
    if (has_quota(kind)) {
      if (auto done = adjust(**db, user_id, kind, kMinute, minute, change); !done.ok()) return done;
    }
    if (auto done = adjust(**db, user_id, kind, kDay, day, change); !done.ok()) return done;
  }
  return tx.commit();
}

Result<std::vector<DayUsage>> SqlStore::usage_by_day(Seconds from_day, Seconds to_day) {
  auto db = pool_.take();
  if (!db.ok()) return fail(db.error());
  auto rows = (*db)->query(
      "SELECT w.user_id, u.email, w.start, w.kind, w.used FROM usage_windows w JOIN users u ON u.id = w.user_id "
      "WHERE w.span = $1 AND w.start >= $2 AND w.start <= $3 ORDER BY w.start, u.email, w.kind",
      {kDay, window_start(Window::day, from_day), window_start(Window::day, to_day)});
  if (!rows.ok()) return fail(rows.error());
  std::vector<DayUsage> out;
  for (const Row& row : *rows) {
    if (auto kind = parse_usage_kind(cell_text(row[3]))) {
      out.push_back(DayUsage{cell_int(row[0]), cell_text(row[1]), cell_int(row[2]), *kind, cell_int(row[4])});
    }
  }
  return out;
}

}  // namespace tolva::server::store
