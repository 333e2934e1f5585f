/*
 * Renders a mail as header and body text, refusing input that would break its structure.
 * render_message() checks and converts the addresses, names, subject, id and body first and only
 * then assembles the result, so a failure leaves no partial text. Non-ASCII names and subjects
 * become encoded words; a non-ASCII body goes out as base64, an ASCII one as it stands.
 */
#include "mail/message.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "crypto/base64url.h"

namespace tolva::server::mail {

namespace {

constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxHeaderText = 200;
// Counted in bytes without the line end, so a full line takes 1000 with its CRLF.
constexpr std::size_t kMaxBodyLine = 998;
// 45 bytes become 60 base64 characters, keeping each encoded word under 76.
constexpr std::size_t kEncodedWordBytes = 45;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// test.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Swaps the two characters in which the URL alphabet differs from the standard one, then pads to a
// multiple of four: 6 characters gain two '='.
std::string base64(std::string_view bytes) {
  std::string text = crypto::base64url_encode(bytes);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text += '=';
  return text;
}

// RFC 2047 encoded words, split between UTF-8 sequences and folded onto new lines.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // The end backs up from a continuation byte so that no character is split: in a long run of
    // two-byte characters, offset 45 falls inside the 23rd, so the word takes 44 bytes. Stopping
    // at start + 1 keeps the loop advancing even when the text is not valid UTF-8.
    std::size_t end = std::min(text.size(), start + kEncodedWordBytes);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// The limit applies to the bytes as given, before any encoding makes them longer.
Result<void> check_header_text(std::string_view text, std::string_view what) {
  if (text.size() > kMaxHeaderText) return fail("The mail's " + std::string(what) + " is too long.");
  for (const char c : text) {
    if (is_control(static_cast<unsigned char>(c))) {
      return fail("The mail's " + std::string(what) + " holds a line break or another control character.");
    }
  }
  return {};
}

Result<std::string> mailbox_header(const Mailbox& box, std::string_view what) {
  if (auto ok = check_address(box.address); !ok) return fail(ok.error());
  if (box.name.empty()) return box.address;
  if (auto ok = check_header_text(box.name, std::string(what) + " name"); !ok) return fail(ok.error());
  // Mail readers don't decode encoded words inside quotes, so only an ASCII name takes the quoted
  // form below.
  if (!is_ascii(box.name)) return encoded_words(box.name) + " <" + box.address + ">";
  std::string quoted = "\"";
  for (const char c : box.name) {
    // Quotes and backslashes would end or alter the quoted string, so each gets a backslash: A"B
    // becomes "A\"B".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + box.address + ">";
}

std::string date_header(std::chrono::system_clock::time_point date) {
  // Built by hand: strftime's day and month names follow the process locale.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  // UTC, to match the fixed +0000 below; gmtime_r fills a local struct, so concurrent calls don't
  // share a buffer.
  gmtime_r(&seconds, &utc);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text.data();
}

Result<std::string> body_lines(std::string_view body) {
  std::string out;
  std::size_t line_start = 0;
  // Goes one step past the last byte so that a final line without a newline is closed too: "a\nb"
  // becomes "a\r\nb\r\n".
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] != '\n') {
      if (body[i] == '\0') return fail("The mail's body holds a NUL character.");
      continue;
    }
    std::string_view line = body.substr(line_start, i - line_start);
    // Drops a single carriage return, the one of a CRLF; "a\r\r\n" still holds another and is
    // refused next.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return fail("The mail's body holds a lone carriage return.");
    if (line.size() > kMaxBodyLine) return fail("The mail's body has a line longer than mail allows.");
    // After a final newline nothing is left, and stopping here avoids an extra blank line. An
    // empty body stays empty.
    if (i == body.size() && line.empty()) break;
    out.append(line);
    out += "\r\n";
    line_start = i + 1;
  }
  return out;
}

}  // namespace

Result<void> check_address(std::string_view address) {
  if (address.empty()) return fail("The mail address is empty.");
  if (address.size() > kMaxAddress) return fail("The mail address is too long.");
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_control(c)) return fail("The mail address holds a line break or another control character.");
    if (c >= 0x80 || c == ' ' || std::string_view("<>()[]\\,;:\"").find(ch) != std::string_view::npos) {
      return fail("The mail address holds a character that addresses may not use.");
    }
  }
  // Exactly one '@' with text on both sides. A domain needs no dot, so a@localhost passes, while
  // a@b..c fails below.
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos) {
    return fail("The mail address must have the form name@domain.");
  }
  const auto domain = address.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) {
    return fail("The mail address has an invalid domain.");
  }
  return {};
}

Result<std::string> render_message(const Mail& mail, std::chrono::system_clock::time_point date,
                                   std::string_view message_id) {
  auto from = mailbox_header(mail.from, "sender");
  if (!from) return fail(from.error());
  auto to = mailbox_header(mail.to, "recipient");
  if (!to) return fail(to.error());
  if (auto ok = check_header_text(mail.subject, "subject"); !ok) return fail(ok.error());
  // The id is given without its angle brackets, which are added below.
  if (auto ok = check_header_text(message_id, "message id"); !ok) return fail(ok.error());
  auto body = body_lines(mail.body);
  if (!body) return fail(body.error());

  std::string out;
  out += "From: " + *from + "\r\n";
  out += "To: " + *to + "\r\n";
  out += "Subject: " + (is_ascii(mail.subject) ? mail.subject : encoded_words(mail.subject)) + "\r\n";
  out += "Date: " + date_header(date) + "\r\n";
  out += "Message-ID: <" + std::string(message_id) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  // 7bit holds because body_lines() has ruled out NULs, stray carriage returns and overlong lines.
  if (is_ascii(*body)) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + *body;
    return out;
  }
  // Base64 keeps a UTF-8 body intact through relays that lack 8BITMIME.
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string encoded = base64(*body);
  // The encoded text is cut into lines of 76 characters: 100 become 76 and 24.
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

}  // namespace tolva::server::mail
