// Which addresses the server may talk to: https everywhere, plain http only to this
// machine's loopback (test providers and upstreams).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::auth {

bool is_loopback_host(std::string_view host);

// "what" names the address in the refusal, e.g. "The provider's token endpoint".
Result<void> check_https_or_loopback(std::string_view url, std::string_view what);

// Every byte but ASCII letters, digits and "-._~" as %XX (RFC 3986 unreserved).
std::string percent_encode(std::string_view text);

}  // namespace tolva::server::auth
