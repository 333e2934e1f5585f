/*
 * Turns a status and a JSON value into a finished response. Refusals first shape their body by the
 * route's error style, then take the same path as any other JSON reply.
 */
#include "http/reply.h"

namespace tolva::server::http {

Response json_response(Status status, const nlohmann::json& body) {
  Response response{status, 11};
  response.set(bhttp::field::content_type, "application/json");
  // Replacement keeps a stray invalid byte from turning a reply into an exception.
  response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  response.prepare_payload();
  return response;
}

std::string_view anthropic_error_type(Status status) {
  switch (status) {
    case Status::unauthorized:
      return "authentication_error";
    case Status::forbidden:
      return "permission_error";
    case Status::not_found:
      return "not_found_error";
    case Status::payload_too_large:
      return "request_too_large";
    case Status::too_many_requests:
      return "rate_limit_error";
    default:
      break;
  }
  // Compared as a number, and ahead of the general test below, which would otherwise call 529 an
  // api_error as it does 503.
  if (static_cast<unsigned>(status) == 529) return "overloaded_error";
  return static_cast<unsigned>(status) >= 500 ? "api_error" : "invalid_request_error";
}

Response error_response(Status status, ErrorStyle style, std::string_view message, std::string_view code) {
  nlohmann::json body;
  if (style == ErrorStyle::anthropic) {
    body = {{"type", "error"},
            {"error", {{"type", code.empty() ? anthropic_error_type(status) : code}, {"message", message}}}};
  } else {
    body = {{"error", message}};
    if (!code.empty()) body["code"] = code;
  }
  return json_response(status, body);
}

}  // namespace tolva::server::http
