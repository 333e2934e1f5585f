/*
 * Produces random bytes, tokens and six-digit codes. The generators draw through the source they
 * are given and pass its error on, so no result is built from a failed draw; system_random fills a
 * buffer from OpenSSL.
 */
#include "crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>

#include "crypto/base64url.h"

namespace tolva::server::crypto {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::uint32_t kCodeRange = 1'000'000;
// 4,294,000,000: the largest multiple of 10^6 that 32 bits can hold values below.
constexpr std::uint32_t kCodeLimit = (UINT32_MAX / kCodeRange) * kCodeRange;
// A generator that keeps giving rejected values is broken; the odds of this many honest
// rejections in a row are below 2^-400.
constexpr int kMaxDraws = 64;

}  // namespace

Result<void> system_random(std::span<unsigned char> out) {
  // RAND_bytes takes its length as an int, so a larger size would not survive the cast.
  if (out.size() > INT_MAX) return fail("Too many random bytes were asked for at once.");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    // OpenSSL's error queue is kept per thread; an entry left here could be mistaken for the
    // failure of a later call.
    ERR_clear_error();
    return fail("The system's random generator failed.");
  }
  return {};
}

Result<std::string> random_bytes(std::size_t count, const ByteSource& source) {
  std::string out(count, '\0');
  if (auto filled = source(std::span<unsigned char>(reinterpret_cast<unsigned char*>(out.data()), out.size()));
      !filled) {
    return fail(filled.error());
  }
  return out;
}

// The 32 bytes become 43 characters of base64url.
Result<std::string> random_token(const ByteSource& source) {
  auto bytes = random_bytes(kTokenBytes, source);
  if (!bytes) return fail(bytes.error());
  return base64url_encode(*bytes);
}

Result<std::string> six_digit_code(const ByteSource& source) {
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::array<unsigned char, 4> bytes{};
    if (auto filled = source(bytes); !filled) return fail(filled.error());
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // Values from 4,294,000,000 up are drawn again; keeping them would make codes 000000 to 967295
    // slightly likelier than the others.
    if (value >= kCodeLimit) continue;
    std::string code = std::to_string(value % kCodeRange);
    // Pads with leading zeros: a remainder of 42 gives "000042".
    return std::string(6 - code.size(), '0') + code;
  }
  return fail("The system's random generator kept giving unusable values.");
}

}  // namespace tolva::server::crypto
