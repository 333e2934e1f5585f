/*
 * Reads the sign-in outcome out of raw HTTP request bytes and builds the responses sent back,
 * keeping no state between calls. The bytes are cut to their first line, the line is split at
 * blanks, and its second piece is the target: requests_path compares the target's path, while
 * parse_request_line reads its query. The caller has to check the path first, since the outcome
 * functions accept a line with any path.
 */
#include "login/browser_request.h"

#include <map>
#include <vector>

namespace tolva::login {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII blanks only: a Unicode blank (U+2003, U+0085) inside the target is part of it,
// as it is for a browser or server, and never ends the path early.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Pieces of the line between runs of blanks.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open; otherwise this is the index of the open piece's first
  // character. The returned views point into text and must not outlive it.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool blank = is_blank(text[i]);
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

constexpr std::string_view kPageHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><title>Zenlark</title></head><body "
    "style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0d12;color:#"
    "e6e8ee;font:16px/1.5 -apple-system,Segoe UI,Roboto,sans-serif\"><div style=\"text-align:center;max-width:24rem;"
    "padding:2rem\"><div style=\"font-size:1.4rem;font-weight:600;margin-bottom:.5rem\">";
constexpr std::string_view kPageMiddle = "</div><div style=\"opacity:.7\">";
constexpr std::string_view kPageTail = " You can close this tab.</div></div></body></html>";

}  // namespace

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would give an index outside kHex. Byte 0xE2 gives the digits 14 and 2, so "%E2".
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string redirect_address(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

bool requests_path(std::string_view line, std::string_view path) {
  const auto pieces = split_blanks(line);
  if (pieces.size() < 2) return false;
  // When there is no '?', find returns npos and substr keeps the whole target. The comparison is
  // byte for byte, with no percent-decoding.
  return pieces[1].substr(0, pieces[1].find('?')) == path;
}

std::string decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      bytes += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
               hex_value(value[i + 2]) >= 0) {
      // Both digits were checked above, so neither is -1: "%4A" gives 4 * 16 + 10 = 74, the letter
      // J. The step below passes the two digits and the loop's own step the '%'.
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += value[i];
    }
  }
  // UTF-8 is checked only once the escapes are bytes, because one character may span several of
  // them: "%C3%A9" is two bytes but one letter.
  return utf8_lossy(bytes);
}

std::string request_line_of(std::string_view bytes) {
  // Cutting before decoding is sound because a line feed byte is never part of a multi-byte UTF-8
  // character.
  std::string line = utf8_lossy(bytes.substr(0, bytes.find('\n')));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<LoginResult> parse_request_line(std::string_view line) {
  const auto pieces = split_blanks(line);
  if (pieces.size() < 2) return fail("Couldn't parse the browser response.");
  const std::string_view target = pieces[1];
  const auto mark = target.find('?');
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  std::map<std::string_view, std::string> values;  // a later key replaces an earlier one
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // Other keys are skipped, so the map holds at most four entries. Its keys are views into line,
    // which outlives the map.
    if (key == "token" || key == "email" || key == "name" || key == "error") {
      values[key] = eq == std::string_view::npos ? std::string() : decode_query_value(piece.substr(eq + 1));
    }
  }

  const auto value_of = [&values](std::string_view key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  // An error outranks a token in the same query; an empty error counts as none.
  if (const std::string error = value_of("error"); !error.empty()) {
    if (error == "access_denied") return fail("Sign-in cancelled: access was not granted.");
    return fail("Couldn't sign in with Google. Please try again.");
  }
  std::string token = value_of("token");
  std::string email = value_of("email");
  if (token.empty() || email.empty()) return fail("Sign-in didn't complete: the server returned no session.");
  std::string name = value_of("name");
  return LoginResult{std::move(token), std::move(email),
                     name.empty() ? std::nullopt : std::optional<std::string>(std::move(name))};
}

Result<LoginResult> outcome_of_request(std::string_view bytes) {
  if (bytes.empty()) return fail("Got an empty request from the browser.");
  return parse_request_line(request_line_of(bytes));
}

std::string answer_page(bool signed_in) {
  std::string body(kPageHead);
  body += signed_in ? "Done" : "Sign-in failed";
  body += kPageMiddle;
  body += signed_in ? "You're signed in \xE2\x80\x94 return to Zenlark." : "Return to Zenlark and try again.";
  body += kPageTail;
  // Content-Length counts bytes, so it is taken once the body is complete; the dash in the success
  // text counts as three. Both outcomes are sent with status 200 and differ only in their text.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string not_found_page() {
  constexpr std::string_view kBody = "Not found.";
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kBody);
}

}  // namespace tolva::login
