// SHA-256, HMAC-SHA-256 and a comparison whose time does not depend on where the inputs
// differ (for secrets, codes and token hashes).
#pragma once

#include <string>
#include <string_view>

namespace tolva::server::crypto {

// 32 raw bytes.
std::string sha256(std::string_view data);
// 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

std::string hex(std::string_view bytes);

// Unequal lengths answer false at once: only lengths are public here, never contents.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tolva::server::crypto
