// Input from outside (a page, a browser) as it may appear inside an error text or a log
// line: short, valid UTF-8 and with no raw control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/utf8.h"

namespace tolva {

// How many characters of the input an error text quotes.
inline constexpr std::size_t kQuotedInputChars = 80;

// The first `max_chars` characters of `bytes` (read as UTF-8, invalid sequences replaced),
// then "…" when there were more; C0 and C1 control characters and DEL become "\uXXXX".
inline std::string quoted_input(std::string_view bytes, std::size_t max_chars = kQuotedInputChars) {
  // A character takes at most four bytes: one more character than is kept tells whether
  // anything was cut, and the rest of a long input is never read.
  const std::size_t looked_at = (max_chars + 1) * 4;
  const std::string text = utf8_lossy(bytes.substr(0, looked_at));
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (chars == max_chars) {
      out += "\xE2\x80\xA6";
      return out;
    }
    ++chars;
    unsigned code = b0;
    if (length == 2) code = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0x0F];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace tolva
