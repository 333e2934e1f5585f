// Cross-origin access for the app's own pages (exactly the configured origins).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/types.h"

namespace tolva::server::http {

bool origin_allowed(const std::vector<std::string>& origins, std::string_view origin);
// Adds Access-Control-Allow-Origin (and friends) when the request's origin is allowed.
void add_cors_headers(bhttp::fields& reply, const std::vector<std::string>& origins, const Request& request);
bool is_preflight(const Request& request);
// The answer to a preflight on a path that has routes for `allowed`.
Response preflight_response(const std::vector<std::string>& origins, const Request& request,
                            const std::vector<Method>& allowed);

}  // namespace tolva::server::http
