/*
 * Turns text such as "ctrl + shift+b" into a Shortcut, or gives an error message. parse_shortcut
 * cuts the text at each "+", trims the parts and drops empty ones, then offers each part first to
 * add_modifier and, if that declines, to main_key. Order and letter case don't matter, modifiers
 * may be missing, and exactly one main key is required. The UTF-8 helpers serve the trimming,
 * which has to recognise blanks longer than one byte.
 */
#include "hotkey/shortcut_text.h"

#include <optional>
#include <string_view>
#include <vector>

#include "lib/quoted_input.h"

namespace tolva::hotkey {

using platform::Key;
using platform::Modifiers;
using platform::Shortcut;

namespace {

// Unicode White_Space, as the rest of the product trims.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a whole UTF-8 sequence, or nullopt when it is not exactly one.
std::optional<char32_t> single_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || s.size() != length) return std::nullopt;
  // The shift leaves the lead byte's payload bits: for three bytes 0x7F >> 3 is 0x0F. So E2 80 83
  // gives 2, then 0x80, then 0x2003, which is_white_space accepts.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

std::size_t first_code_point_length(std::string_view s) {
  std::size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::size_t last_code_point_start(std::string_view s) {
  // s must not be empty, or size() - 1 wraps round; trim checks that before each call.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const auto n = first_code_point_length(s);
    auto c = single_code_point(s.substr(0, n));
    // Malformed bytes end the trimming and stay in the part, where neither add_modifier nor
    // main_key accepts them.
    if (!c || !is_white_space(*c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const auto start = last_code_point_start(s);
    auto c = single_code_point(s.substr(start));
    if (!c || !is_white_space(*c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Upper-cases as far as the modifier words need: ASCII, plus the two non-ASCII letters
// whose upper case is an ASCII letter of one of them (long s → S, dotless i → I).
std::string upper_for_words(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out += 'S';
      ++i;
    } else if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out += 'I';
      ++i;
    } else {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
  }
  return out;
}

bool add_modifier(const std::string& word, Modifiers& m) {
  if (word == "ALT")
    m.alt = true;
  else if (word == "CTRL" || word == "CONTROL")
    m.control = true;
  else if (word == "SHIFT")
    m.shift = true;
  else if (word == "WIN" || word == "CMD" || word == "META" || word == "SUPER")
    m.super = true;
  else
    return false;
  return true;
}

std::optional<Key> main_key(std::string_view part) {
  // Reading part[0] needs a non-empty part, which parse_shortcut ensures. A lone "F" is caught
  // here as a letter, so past this branch at least one character follows it. Letters are stored in
  // upper case so that "b" and "B" give the same key.
  if (part.size() == 1) {
    const char c = part[0];
    if (c >= 'a' && c <= 'z') return Key{Key::Kind::Letter, static_cast<std::uint8_t>(c - 'a' + 'A')};
    if (c >= 'A' && c <= 'Z') return Key{Key::Kind::Letter, static_cast<std::uint8_t>(c)};
    if (c >= '0' && c <= '9') return Key{Key::Kind::Digit, static_cast<std::uint8_t>(c)};
    return std::nullopt;
  }
  if (part[0] != 'F' && part[0] != 'f') return std::nullopt;
  auto digits = part.substr(1);
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);  // F05 is F5
  // At most two digits remain, so number can't pass 99 and fits the byte. "F024" gives 24, while
  // "F0" and "F25" fail the range test.
  if (digits.size() > 2) return std::nullopt;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number < 1 || number > 24) return std::nullopt;
  return Key{Key::Kind::Function, static_cast<std::uint8_t>(number)};
}

}  // namespace

Result<Shortcut> parse_shortcut(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    const auto plus = rest.find('+');
    // Empty parts vanish, so "Ctrl++B" reads as "Ctrl+B", and "+" itself can't be a main key.
    if (auto part = trim(rest.substr(0, plus)); !part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (parts.empty()) return fail("Empty shortcut");

  Modifiers modifiers;
  std::optional<Key> key;
  for (auto part : parts) {
    if (add_modifier(upper_for_words(part), modifiers)) continue;
    // A second non-modifier is refused before it is looked up, so "A+Foo" reports two main keys
    // and not an unknown one.
    if (key) return fail("Shortcut \u201c" + quoted_input(text) + "\u201d may have only one main key");
    key = main_key(part);
    if (!key)
      return fail("Unknown key \u201c" + quoted_input(part) + "\u201d in shortcut \u201c" + quoted_input(text) +
                  "\u201d");
  }
  if (!key) return fail("Shortcut \u201c" + quoted_input(text) + "\u201d is missing a main key");
  return Shortcut{modifiers, *key};
}

}  // namespace tolva::hotkey
