// Secrets from the operating system's generator (through OpenSSL). The byte source is a
// parameter so the code that turns bytes into values can be tested with chosen bytes.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "core/result.h"

namespace tolva::server::crypto {

using ByteSource = std::function<Result<void>(std::span<unsigned char>)>;

Result<void> system_random(std::span<unsigned char> out);

Result<std::string> random_bytes(std::size_t count, const ByteSource& source = system_random);

// 256 random bits as 43 base64url characters: session tokens, state and nonce values.
Result<std::string> random_token(const ByteSource& source = system_random);

// Six decimal digits, each of the 10^6 values equally likely: 32-bit draws at or above
// the largest multiple of 10^6 are thrown away instead of folded in by the modulo.
Result<std::string> six_digit_code(const ByteSource& source = system_random);

}  // namespace tolva::server::crypto
