// The app's own address for the end of a browser sign-in. Only what the app's loopback
// listener sends passes: http, 127.0.0.1 or [::1], a decimal port and a plain path, with
// no query, fragment, user name or escapes, so the token can only go back to this machine.
#pragma once

#include <string_view>

#include "core/result.h"

namespace tolva::server::auth {

// Takes the redirect_uri value after the query string's own percent-decoding.
Result<void> check_loopback_redirect(std::string_view uri);

}  // namespace tolva::server::auth
