/*
 * Converts text between UTF-8 and UTF-16 by hand, one code point at a time, and builds on that to
 * word system errors. Both directions replace malformed input instead of failing, so callers have
 * no error to handle. The error text is fetched as UTF-16, passed through from_wide and then
 * tidied into one sentence.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include "lib/utf8.h"

namespace tolva::platform {

std::wstring to_wide(std::string_view utf8) {
  // After the lossy pass every sequence is well-formed, so decoding needs no checks.
  const std::string text = utf8_lossy(utf8);
  std::wstring out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this one reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t code = 0;
    std::size_t length = 1;
    // The lead byte alone tells the sequence's length; a stray continuation byte cannot turn up
    // here after the lossy pass.
    if (b0 < 0x80) {
      code = b0;
    } else if (b0 < 0xE0) {
      code = b0 & 0x1F;
      length = 2;
    } else if (b0 < 0xF0) {
      code = b0 & 0x0F;
      length = 3;
    } else {
      code = b0 & 0x07;
      length = 4;
    }
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into
    // 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
  }
  return out;
}

std::string from_wide(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code = static_cast<char16_t>(utf16[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Valid pairs were joined above, so a value still in the surrogate range has no partner.
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string system_error_text(unsigned long code) {
  // No arguments are passed for a message's placeholders, so inserts have to be ignored.
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The system allocates this buffer, and LocalFree must release it.
  wchar_t* buffer = nullptr;
  // English first, like the rest of the host's sentences; else the system's own language.
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(kFlags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length != 0 && buffer != nullptr) text = from_wide(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a line break: "Access is denied.\r\n" is trimmed to the bare
  // words, then gets its full stop back.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code) + ".";
  return text + ".";
}

}  // namespace tolva::platform
