/*
 * Decides whether a link from a page may be handed to the system for opening. check_openable_url
 * first refuses a chosen program, an empty string and blanks or control characters, then splits
 * off the scheme and sends the rest to the check for that scheme. http and https need a
 * well-formed host and port, mailto needs some content with valid escapes, and any other scheme is
 * refused. Nothing is rewritten: the answer is only success or an error text.
 */
#include "lib/url_policy.h"

#include <cstddef>
#include <string_view>

namespace tolva {
namespace {

constexpr const char* kOnlyThese = "Only http, https and mailto addresses can be opened.";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
  // Covers ASCII letters only and ignores the locale, so scheme names compare the same on every
  // system.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// RFC 3986 reg-name characters (unreserved, sub-delims; '%' is checked separately).
bool is_host_char(char c) {
  static constexpr std::string_view kExtra = "-._~!$&'()*+,;=";
  return is_alpha(c) || is_digit(c) || kExtra.find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;  // internationalised names (UTF-8)
}

bool valid_percent_escapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Needs two hex digits after the "%": "%41" passes, while "%4" at the end and "%%41" fail. On
    // success the index skips both digits.
    if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Checks the part after "http:" / "https:": "//" authority, then an optional path,
// query and fragment. The authority must name a host.
Result<void> check_web_address(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return fail("A web address must name a host, like https://example.com.");
  rest.remove_prefix(2);
  // Cut at the first "/", "?" or "#" before looking for "@" or ":", so those characters in a path
  // or query are not taken for user information or a port.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information is not our concern
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets mark an IP literal, whose own colons must not be read as the start of a port.
  // "[::1]:8080" has its "]" at index 4, giving host "[::1]" and port "8080".
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return fail("The address's host name is not valid.");
    for (char c : host.substr(1, close - 1)) {
      if (!is_hex(c) && c != ':' && c != '.') return fail("The address's host name is not valid.");
    }
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("The address's host name is not valid.");
      port = after.substr(1);
    }
    host = host.substr(0, close + 1);
  } else {
    // Splits at the first colon, so a second one lands in the port and fails the digit check; an
    // unbracketed "::1" leaves an empty host.
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) return fail("A web address must name a host, like https://example.com.");
    for (char c : host) {
      // "%" is let through here only because the next check looks at the escapes as a whole.
      if (!is_host_char(c) && c != '%') return fail("The address's host name is not valid.");
    }
    if (!valid_percent_escapes(host)) return fail("The address's host name is not valid.");
  }
  // Five digits are enough for 65535. An empty port, as in "host:", passes.
  if (port.size() > 5) return fail("The address's port is not valid.");
  for (char c : port) {
    if (!is_digit(c)) return fail("The address's port is not valid.");
  }
  return {};
}

}  // namespace

Result<void> check_openable_url(const std::string& url, const std::optional<std::string>& with) {
  // Tests for presence, not content, so even an empty program name is refused.
  if (with.has_value()) return fail("Opening a link with a chosen program is not allowed.");
  if (url.empty()) return fail("The address to open is empty.");
  for (char c : url) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) {
      return fail("The address to open contains spaces or control characters.");
    }
  }
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const std::string_view view(url);
  const auto colon = view.find(':');
  // The address is known to be non-empty here, so front() is valid.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(view.front())) {
    return fail(std::string("The address to open is not a complete address. ") + kOnlyThese);
  }
  for (char c : view.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail(std::string("The address to open is not a complete address. ") + kOnlyThese);
    }
  }
  const std::string scheme = to_lower(view.substr(0, colon));
  const std::string_view rest = view.substr(colon + 1);
  // The scheme was lower-cased above, so "HTTP:" is handled like "http:".
  if (scheme == "http" || scheme == "https") return check_web_address(rest);
  if (scheme == "mailto") {
    if (rest.empty()) return fail("An e-mail link must name a recipient or a message.");
    if (!valid_percent_escapes(rest)) return fail("The e-mail link is not valid.");
    return {};
  }
  // Well-formed but unsupported schemes end here, including look-alikes: "C:\dir" reads as scheme
  // "c" and "localhost:80" as scheme "localhost".
  return fail(kOnlyThese);
}

}  // namespace tolva
