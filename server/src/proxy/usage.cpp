/*
 * Turns the usage figures of a provider's reply into running counts, and those into records for a
 * quota settlement. Stream text collects in a buffer that feed cuts at blank lines; event parses
 * each complete piece and passes its usage object to AiUsage::update. Later figures replace
 * earlier ones, so the counts can be read at any moment, even when a stream stops halfway.
 */
#include "proxy/usage.h"

#include <algorithm>

namespace tolva::server::proxy {
namespace {

// An event larger than this is not one we read usage from (text deltas are small).
constexpr std::size_t kMaxEvent = 1024 * 1024;

// Replaces, does not add: 5 and later 12 leaves 12. A negative number is stored as 0.
void take(const nlohmann::json& from, const char* key, std::int64_t& into) {
  const auto found = from.find(key);
  if (found != from.end() && found->is_number_integer()) into = std::max<std::int64_t>(0, found->get<std::int64_t>());
}

// value() throws when the member has another type; a provider's odd event must not.
std::string string_member(const nlohmann::json& from, const char* key) {
  const auto found = from.find(key);
  return found != from.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void AiUsage::update(const nlohmann::json& usage) {
  if (!usage.is_object()) return;
  take(usage, "input_tokens", input_tokens);
  take(usage, "output_tokens", output_tokens);
  take(usage, "cache_creation_input_tokens", cache_creation_tokens);
  take(usage, "cache_read_input_tokens", cache_read_tokens);
  const auto tools = usage.find("server_tool_use");
  if (tools != usage.end() && tools->is_object()) take(*tools, "web_search_requests", web_searches);
}

void StreamUsage::feed(std::string_view chunk) {
  for (char c : chunk) {
    // Dropping every CR lets one search for two LFs find the blank line, even when a chunk ends
    // between CR and LF.
    if (c != '\r') pending_.push_back(c);  // SSE lines may end in CRLF
  }
  std::size_t start = 0;
  for (;;) {
    const auto end = pending_.find("\n\n", start);
    if (end == std::string::npos) break;
    event(std::string_view(pending_).substr(start, end - start));
    start = end + 2;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxEvent) pending_.clear();
}

void StreamUsage::event(std::string_view text) {
  std::string data;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.rfind("data:", 0) != 0) continue;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Several data lines in one event form one text, joined by newlines.
    if (!data.empty()) data.push_back('\n');
    data.append(line);
  }
  if (data.empty()) return;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and is dropped
  // below.
  const auto json = nlohmann::json::parse(data, nullptr, false);
  if (!json.is_object()) return;
  const std::string type = string_member(json, "type");
  if (type == "message_start" && json.contains("message") && json["message"].is_object()) {
    usage_.update(json["message"].value("usage", nlohmann::json::object()));
  } else if (type == "message_delta") {
    usage_.update(json.value("usage", nlohmann::json::object()));
  }
}

// With 101 cache read tokens and nothing else, ai_tokens gets (101 + 9) / 10 = 11, while the cache
// read record keeps 101.
std::vector<store::Usage> usage_records(const AiUsage& usage, bool answered) {
  return {{store::QuotaKind::ai_requests, answered ? 1 : 0},
          {store::QuotaKind::ai_tokens, usage.quota_tokens()},
          {store::QuotaKind::ai_cache_write_tokens, usage.cache_creation_tokens},
          {store::QuotaKind::ai_cache_read_tokens, usage.cache_read_tokens},
          {store::QuotaKind::ai_web_searches, usage.web_searches}};
}

}  // namespace tolva::server::proxy
