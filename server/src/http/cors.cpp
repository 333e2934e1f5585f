/*
 * Decides which web origins may read replies, by exact match with the configured list, and writes
 * the headers that tell the browser so. Ordinary replies get them through add_cors_headers; a
 * preflight gets a reply of its own built on the same check.
 */
#include "http/cors.h"

#include <algorithm>
#include <cctype>

#include "http/reply.h"

namespace tolva::server::http {

bool origin_allowed(const std::vector<std::string>& origins, std::string_view origin) {
  // Compared as plain text: another port, letter case or trailing slash makes a different origin.
  return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void add_cors_headers(bhttp::fields& reply, const std::vector<std::string>& origins, const Request& request) {
  const auto origin = request[bhttp::field::origin];
  // Set for refused origins too, so a cache does not hand one origin's reply to another.
  reply.set(bhttp::field::vary, "Origin");
  if (!origin_allowed(origins, origin)) return;
  reply.set(bhttp::field::access_control_allow_origin, origin);
  reply.set(bhttp::field::access_control_expose_headers, "request-id, retry-after");
}

bool is_preflight(const Request& request) {
  return request.method() == Method::options && request.count(bhttp::field::origin) > 0 &&
         request.count(bhttp::field::access_control_request_method) > 0;
}

Response preflight_response(const std::vector<std::string>& origins, const Request& request,
                            const std::vector<Method>& allowed) {
  if (!origin_allowed(origins, request[bhttp::field::origin])) {
    auto refusal = error_response(Status::forbidden, ErrorStyle::plain, "This origin may not call the server.");
    refusal.set(bhttp::field::vary, "Origin");
    return refusal;
  }
  Response response{Status::no_content, 11};
  add_cors_headers(response, origins, request);
  std::string methods;
  // GET and POST give "GET, POST, OPTIONS".
  for (auto method : allowed) methods += std::string(bhttp::to_string(method)) + ", ";
  response.set(bhttp::field::access_control_allow_methods, methods + "OPTIONS");
  // The SDKs send headers of their own; any header name the page asks for may come.
  std::string headers(request[bhttp::field::access_control_request_headers]);
  // The list is echoed into a reply header; with any other character in it, it is left out and the
  // preflight still succeeds.
  const bool clean = std::all_of(headers.begin(), headers.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == ',' || c == ' ';
  });
  if (!headers.empty() && clean) response.set(bhttp::field::access_control_allow_headers, headers);
  response.set(bhttp::field::access_control_max_age, "600");
  response.prepare_payload();
  return response;
}

}  // namespace tolva::server::http
