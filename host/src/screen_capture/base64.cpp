/*
 * Encodes bytes as padded base64 in one pass: whole 3-byte groups go through a pair table built at
 * compile time, and a remainder of one or two bytes is spelled out from the alphabet.
 */
#include "screen_capture/base64.h"

#include <array>
#include <cstring>

namespace tolva::screen_capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: halves the table lookups of the hot loop.
constexpr std::array<char, 4096 * 2> make_pair_table() {
  // Entry i holds the characters for its high and low six bits, so i = 1 gives "AB".
  std::array<char, 4096 * 2> table{};
  for (int i = 0; i < 4096; ++i) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 63];
  }
  return table;
}

constexpr auto kPairs = make_pair_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Sized exactly up front: 4 bytes give 8 characters, and empty input gives an empty string.
  std::string out((n + 2) / 3 * 4, '\0');
  const std::uint8_t* in = bytes.data();
  char* dst = out.data();

  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Bytes 4D 61 6E give pair indices 0x4D6 and 0x16E, hence "TW" and "Fu".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(dst, &kPairs[(v >> 12) * 2], 2);
    std::memcpy(dst + 2, &kPairs[(v & 0xFFF) * 2], 2);
    dst += 4;
  }

  const std::size_t rest = n - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = '=';
    dst[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = '=';
  }
  return out;
}

}  // namespace tolva::screen_capture
