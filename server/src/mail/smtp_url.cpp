/*
 * Turns the configured relay address into the URL libcurl is given and a flag that says TLS is
 * required. The text is cut from the outside in: scheme, query, trailing slash, then host and
 * port, and the first part that doesn't fit ends the parse with a failure. No failure text repeats
 * the address, so a password typed into it is not echoed.
 */
#include "mail/smtp_url.h"

#include <algorithm>
#include <cctype>

namespace tolva::server::mail {

namespace {

// The cast is needed because std::isalnum is undefined for a negative char, which a non-ASCII byte
// can be.
bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

}  // namespace

Result<RelayAddress> parse_relay_url(std::string_view url) {
  RelayAddress relay;
  std::string_view rest;
  std::string scheme;
  if (url.starts_with("smtp://")) {
    scheme = "smtp";
    rest = url.substr(7);
  } else if (url.starts_with("smtps://")) {
    scheme = "smtps";
    relay.require_tls = true;
    rest = url.substr(8);
  } else {
    return fail("The SMTP relay address must start with smtp:// or smtps://.");
  }

  std::string_view query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('@') != std::string_view::npos) {
    return fail("The SMTP relay address may not hold a user or password; they are set on their own.");
  }
  if (rest.find('/') != std::string_view::npos) return fail("The SMTP relay address may not have a path.");
  if (!query.empty() && query != "starttls") return fail("The SMTP relay address's only option is ?starttls.");
  if (query == "starttls") {
    if (scheme == "smtps") return fail("The SMTP relay address asks for STARTTLS on a connection that is TLS already.");
    relay.require_tls = true;
  }

  std::string_view host = rest;
  std::string_view port;
  // IPv6 hosts need brackets to keep their colons apart from the port's. A bare ::1 takes the
  // other branch, is cut at its first colon and refused for its empty host.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return fail("The SMTP relay address has an unclosed IPv6 bracket.");
    const auto inside = host.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        })) {
      return fail("The SMTP relay address has an invalid IPv6 host.");
    }
    const auto after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return fail("The SMTP relay address has text after its host.");
    if (!after.empty()) port = after.substr(1);
    // The brackets stay part of the host, since the URL built below needs them.
    host = host.substr(0, close + 1);
  } else {
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_character)) {
      return fail("The SMTP relay address has an invalid host.");
    }
  }

  int port_number = scheme == "smtps" ? 465 : 25;
  // A lone colon leaves port empty too, so the end of rest tells "mail:" (refused) from "mail"
  // (default port).
  if (!port.empty() || rest.ends_with(':')) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail("The SMTP relay address has an invalid port.");
    }
    // At most five digits get here, so std::stoi can't overflow; 99999 is left to the range check.
    port_number = std::stoi(std::string(port));
    if (port_number < 1 || port_number > 65535) return fail("The SMTP relay address has an invalid port.");
  }
  relay.curl_url = scheme + "://" + std::string(host) + ":" + std::to_string(port_number);
  return relay;
}

}  // namespace tolva::server::mail
