// Base64 with the URL- and file-safe alphabet, without padding (the form JWTs and our
// tokens use).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::crypto {

std::string base64url_encode(std::string_view bytes);

// Refuses padding, characters outside the alphabet, impossible lengths and set trailing
// bits, so every byte string has exactly one accepted text.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace tolva::server::crypto
