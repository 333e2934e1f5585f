// The checks a /v1/messages body passes before anything goes upstream, and the
// token estimate its quota reservation is made with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/result.h"

namespace tolva::server::proxy {

struct MessageRequest {
  std::int64_t max_tokens = 0;
  bool stream = false;
  std::int64_t input_estimate = 0;  // tokens
};

// A refusal is a sentence for the client (a 400 in Anthropic's form).
Result<MessageRequest> check_message_request(const nlohmann::json& body, const Config& config);

// A generous guess at the input tokens: text at about 3 characters a token, an
// image at the most Anthropic charges for one. Base64 image data is not text.
std::int64_t estimate_input_tokens(const nlohmann::json& body);

// The client's anthropic-beta values that the configuration allows, comma-joined.
std::string allowed_betas(std::string_view header, const std::vector<std::string>& allowed);

}  // namespace tolva::server::proxy
