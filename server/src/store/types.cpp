/*
 * Maps quota kinds to their stored names and back, and brings addresses and times to the one form
 * used as a key. Both parsers search a list of kinds through quota_kind_name, so a name is spelled
 * in one place only.
 */
#include "store/types.h"

#include <cctype>

namespace tolva::server::store {

std::string_view quota_kind_name(QuotaKind kind) {
  switch (kind) {
    case QuotaKind::ai_requests:
      return "ai_requests";
    case QuotaKind::ai_tokens:
      return "ai_tokens";
    case QuotaKind::transcription_seconds:
      return "transcription_seconds";
    case QuotaKind::transcripts:
      return "transcripts";
    case QuotaKind::ai_cache_write_tokens:
      return "ai_cache_write_tokens";
    case QuotaKind::ai_cache_read_tokens:
      return "ai_cache_read_tokens";
    case QuotaKind::ai_web_searches:
      return "ai_web_searches";
  }
  // Reached only by a value outside the enumerators, such as a bad cast.
  return "ai_requests";
}

bool has_quota(QuotaKind kind) {
  for (QuotaKind limited : kAllQuotaKinds) {
    if (limited == kind) return true;
  }
  return false;
}

std::optional<QuotaKind> parse_quota_kind(std::string_view name) {
  // Searches the limited kinds only: "ai_web_searches" gives nullopt here but parses in
  // parse_usage_kind.
  for (QuotaKind kind : kAllQuotaKinds) {
    if (quota_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::optional<QuotaKind> parse_usage_kind(std::string_view name) {
  for (QuotaKind kind : kAllUsageKinds) {
    if (quota_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string normalise_email(std::string_view email) {
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  std::string out(email);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Seconds window_start(Window window, Seconds now) {
  const Seconds span = window == Window::minute ? kMinute : kDay;
  const Seconds offset = now % span;
  // C++ remainders take the dividend's sign, so times before 1970 need the correction: for
  // minutes, 125 gives 120, and -1 has offset -1, then 59, giving -60.
  return now - (offset < 0 ? offset + span : offset);
}

}  // namespace tolva::server::store
