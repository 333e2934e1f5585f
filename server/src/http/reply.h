// Building JSON replies and refusals.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "http/types.h"

namespace tolva::server::http {

Response json_response(Status status, const nlohmann::json& body);
// `code` is the plain form's "code" member, or the Anthropic form's error type
// (defaulting to the type that Anthropic uses for the status).
Response error_response(Status status, ErrorStyle style, std::string_view message, std::string_view code = {});
std::string_view anthropic_error_type(Status status);

}  // namespace tolva::server::http
