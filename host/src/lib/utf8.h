// Reading bytes that claim to be UTF-8 text from outside (a browser, a web page).
#pragma once

#include <string>
#include <string_view>

namespace tolva {

// Bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += bytes[i++];
      continue;
    }
    // Well-formed sequences: the lead byte fixes the length and the range of the second byte.
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 == 0xE0) {
      need = 2, low = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      need = 2;
    } else if (b0 == 0xED) {
      need = 2, high = 0x9F;
    } else if (b0 == 0xF0) {
      need = 3, low = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      need = 3;
    } else if (b0 == 0xF4) {
      need = 3, high = 0x8F;
    }
    std::size_t j = i + 1;
    bool valid = need > 0;
    for (std::size_t k = 0; valid && k < need; ++k, ++j) {
      if (j >= bytes.size()) {
        valid = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[j]);
      if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;  // one replacement for the maximal invalid prefix
    }
    i = j;
  }
  return out;
}

}  // namespace tolva
