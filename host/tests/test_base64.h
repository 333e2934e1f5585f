// An independent base64 decoder for checking the host's encoder output in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolva::testing {

// Gathers six bits per character and puts out a byte whenever eight or more are waiting. A foreign
// character records a failure and gives an empty result.
inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(text.size() % 4, 0u);
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    if (ch == '=') break;
    const std::size_t v = alphabet.find(ch);
    if (v == std::string::npos) {
      ADD_FAILURE() << "character outside the base64 alphabet: " << static_cast<int>(ch);
      return {};
    }
    // For "TW" the values 19 and 22 make 1238 in twelve bits; shifted right by 4 that is 77, 'M'.
    // Bits already used are cut off by the cast to eight bits.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace tolva::testing
