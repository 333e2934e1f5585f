// What an Anthropic reply says it used: from a JSON reply's `usage`, or from a
// stream's message_start (input and cache tokens) and message_delta events (the
// output tokens so far, web searches), fed chunk by chunk as they pass through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolva::server::proxy {

struct AiUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t web_searches = 0;

  std::int64_t tokens() const { return input_tokens + output_tokens + cache_creation_tokens + cache_read_tokens; }
  // Takes the members `usage` has; absent ones keep their value.
  void update(const nlohmann::json& usage);
};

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
