/*
 * Converts between Unix seconds and UTC calendar text with the chrono calendar types, so no time
 * zone or locale plays a part. Parsing checks the shape, then the digits, then whether the date
 * exists, and each step relies on the one before it. format_time takes its date half from
 * format_day.
 */
#include "admin/dates.h"

#include <chrono>
#include <cstdio>

namespace tolva::server::admin {
namespace {

namespace chrono = std::chrono;

bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Relies on digits() having passed and on a short text: a sign, a stray character or an overflow
// isn't noticed here.
int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

Result<store::Seconds> parse_day(std::string_view text) {
  const auto refusal = fail("\"" + std::string(text) + "\" is not a day: write it as YYYY-MM-DD, e.g. 2026-03-31.");
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return refusal;
  const auto year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
  if (!digits(year) || !digits(month) || !digits(day)) return refusal;
  // Building the date checks nothing: 2026-02-30 is accepted here and only ok() turns it down.
  const chrono::year_month_day date{chrono::year(number(year)), chrono::month(static_cast<unsigned>(number(month))),
                                    chrono::day(static_cast<unsigned>(number(day)))};
  if (!date.ok()) return refusal;
  return chrono::duration_cast<chrono::seconds>(chrono::sys_days(date).time_since_epoch()).count();
}

std::string format_day(store::Seconds at) {
  // Floor, not truncation, so that times before 1970 land in the right day: -1 gives 1969-12-31,
  // where truncating would give 1970-01-01.
  const chrono::year_month_day date{chrono::floor<chrono::days>(chrono::sys_seconds(chrono::seconds(at)))};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

std::string format_time(store::Seconds at) {
  const auto moment = chrono::sys_seconds(chrono::seconds(at));
  const auto day = chrono::floor<chrono::days>(moment);
  const chrono::hh_mm_ss clock{moment - day};
  char text[16];
  std::snprintf(text, sizeof text, "T%02d:%02d:%02dZ", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return format_day(at) + text;
}

}  // namespace tolva::server::admin
