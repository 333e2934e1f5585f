// What an Anthropic reply says it used: from a JSON reply's `usage`, or from a
// stream's message_start (input and cache tokens) and message_delta events (the
// output tokens so far, web searches), fed chunk by chunk as they pass through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/types.h"

namespace tolva::server::proxy {

struct AiUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t web_searches = 0;

  // Every token the reply reports, cache ones at face value.
  std::int64_t tokens() const { return input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens; }
  // What the ai_tokens quota counts. Anthropic bills a cache write above the input
  // price and a cache read at a tenth of it, so a write counts in full and a read
  // as a tenth (rounded up): a long cached prompt asked again and again still uses
  // the quota, but not ten times what it costs. The raw cache counts are recorded
  // beside it.
  std::int64_t quota_tokens() const {
    return input_tokens + output_tokens + cache_creation_tokens + (cache_read_tokens + 9) / 10;
  }
  // Takes the members `usage` has; absent ones (and ones of another type) keep their value.
  void update(const nlohmann::json& usage);
};

// The use a request settles with: the request itself once the provider answered,
// the quota tokens, and the recorded-only cache tokens and web searches.
std::vector<store::Usage> usage_records(const AiUsage& usage, bool answered);

class StreamUsage {
 public:
  void feed(std::string_view chunk);
  const AiUsage& usage() const { return usage_; }

 private:
  void event(std::string_view text);
  std::string pending_;  // the start of an event whose end has not arrived
  AiUsage usage_;
};

}  // namespace tolva::server::proxy
