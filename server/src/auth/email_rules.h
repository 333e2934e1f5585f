// Which addresses may ask for a code, and the one form a code is kept in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tolva::server::auth {

// One "@", a non-empty local part and a dotted domain, printable ASCII without spaces,
// quotes, angle brackets or backslashes, at most 254 characters. Answers the address
// in its stored form (trimmed, lower case).
Result<std::string> check_sign_in_address(std::string_view address);

// `allow` holds addresses and "@domain" entries; empty lets everyone in. Both sides
// are compared in the stored form.
bool is_allowed(const std::vector<std::string>& allow, std::string_view address);

// HMAC-SHA-256 keyed with the instances' shared secret over the address and the code:
// a leaked code table alone cannot be turned back into codes by trying all 10^6.
std::string code_hash(std::string_view key, std::string_view address, std::string_view code);

bool is_six_digits(std::string_view code);

}  // namespace tolva::server::auth
