/*
 * Holds the address rules for outgoing calls and the encoder for values placed in URLs and forms.
 * check_https_or_loopback first refuses characters that parsers read differently, then cuts out
 * the host and lets plain http pass only for a loopback name.
 */
#include "auth/url_rules.h"

#include <algorithm>
#include <cctype>

namespace tolva::server::auth {

bool is_loopback_host(std::string_view host) {
  // A comparison of exact names without a lookup; the IPv6 form needs its brackets, as the host
  // cut below keeps them.
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

Result<void> check_https_or_loopback(std::string_view url, std::string_view what) {
  const std::string name(what);
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Refuses control characters, spaces, DEL and all non-ASCII bytes, and also '\\', which
        // some parsers take for '/'.
        return b <= 0x20 || b >= 0x7F || c == '\\' || c == '#';
      })) {
    return fail(name + " is not a valid address.");
  }
  std::string_view rest;
  bool https = false;
  if (url.starts_with("https://")) {
    https = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return fail(name + " must be an https address.");
  }
  const auto authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.find('@') != std::string_view::npos) return fail(name + " may not hold a user name or password.");
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // An IPv6 host has colons of its own, so it is cut after the ']' and not at the first ':':
    // [::1]:8080 gives [::1].
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return fail(name + " has no host.");
  if (!https && !is_loopback_host(host)) return fail(name + " must be an https address.");
  return {};
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      // The high four bits come first, then the low four: '/' is 0x2F and becomes %2F.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace tolva::server::auth
