// usage: use per user and day over a range of days.
#include <map>
#include <tuple>

#include "admin/commands.h"
#include "admin/dates.h"
#include "admin/table.h"

namespace tolva::server::admin {
namespace {

// Counts both the first and the last day of the range.
constexpr int kDefaultDays = 7;

}  // namespace

Outcome show_usage(store::Store& store, const ShowUsage& command, store::Seconds now) {
  const store::Seconds today = store::window_start(store::Window::day, now);
  // A start without an end runs up to today, or to the start itself when that lies in the future,
  // so this default can't end before it begins.
  const store::Seconds to = command.to ? *command.to : (command.from ? std::max(*command.from, today) : today);
  // One day less than kDefaultDays is taken off because the last day counts too: an end of
  // 2026-03-31 gives a start of 2026-03-25.
  const store::Seconds from = command.from ? *command.from : to - (kDefaultDays - 1) * store::kDay;
  auto rows = store.usage_by_day(from, to);
  if (!rows) return store_failed("Reading the use per day", rows.error());

  // One line per day and user, the kinds side by side; the store's order is kept.
  using Key = std::tuple<store::Seconds, std::string>;
  std::vector<Key> order;
  // This map sorts by key, so it only gathers the amounts; `order` remembers when each key first
  // appeared and drives the output.
  std::map<Key, std::map<store::QuotaKind, std::int64_t>> lines;
  std::map<store::QuotaKind, std::int64_t> total;
  for (const auto& row : *rows) {
    const Key key{row.day, row.email};
    // Has to come before the next line: lines[key] creates the entry, after which the key would
    // look already seen and its line would never be printed.
    if (!lines.contains(key)) order.push_back(key);
    lines[key][row.kind] += row.amount;
    total[row.kind] += row.amount;
  }

  std::vector<Table::Column> columns{{"DAY"}, {"EMAIL"}};
  for (auto kind : store::kAllUsageKinds) columns.push_back({kind_heading(kind), true});
  Table table(std::move(columns));
  nlohmann::json days = nlohmann::json::array();
  // use[kind] adds a 0 for a kind without use, hence the non-const map. Each row so gets one cell
  // per usage kind, in the same order as the headings above.
  auto amounts = [](std::map<store::QuotaKind, std::int64_t>& use, std::vector<std::string>& row,
                    nlohmann::json& json) {
    for (auto kind : store::kAllUsageKinds) {
      row.push_back(std::to_string(use[kind]));
      json[std::string(store::quota_kind_name(kind))] = use[kind];
    }
  };
  for (const auto& key : order) {
    std::vector<std::string> row{format_day(std::get<0>(key)), std::get<1>(key)};
    nlohmann::json line{{"day", format_day(std::get<0>(key))}, {"email", std::get<1>(key)}};
    amounts(lines[key], row, line);
    table.add(std::move(row));
    days.push_back(std::move(line));
  }
  // The blank second cell stands under EMAIL and keeps the sums under their own headings.
  std::vector<std::string> total_row{"total", ""};
  nlohmann::json total_json = nlohmann::json::object();
  amounts(total, total_row, total_json);

  const std::string range = format_day(from) + " to " + format_day(to);
  std::string text;
  // Tested before the total row goes in, as that row would make the table non-empty. The JSON
  // carries its zero totals either way.
  if (table.empty()) {
    text = "No use from " + range + " (UTC).\n";
  } else {
    table.add(std::move(total_row));
    text = "Use per day from " + range + " (UTC).\n" + table.render();
  }
  return done(std::move(text),
              {{"from", format_day(from)}, {"to", format_day(to)}, {"days", std::move(days)}, {"total", total_json}});
}

}  // namespace tolva::server::admin
