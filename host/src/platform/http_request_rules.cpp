/*
 * Decides how an HTTP request may be sent and redirected and how its response text is read,
 * leaving the transfer itself to the caller. A method is normalised first and then validated
 * together with the headers. For a redirect, follow_redirect resolves the new address against the
 * current one, refuses anything but HTTPS, and rewrites the HopRequest in place for the next hop.
 * Header text is gathered into a HeaderList, and failures are worded for messages. No state is
 * kept between calls.
 */
#include "platform/http_request_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "lib/quoted_input.h"

namespace tolva::platform {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], as written
  std::string path;       // from the first '/' up to the query or fragment
  std::string query;      // with its '?'
};

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") return std::nullopt;
  UrlParts parts;
  for (char c : url.substr(0, colon)) parts.scheme += lower(c);
  std::string_view rest = url.substr(colon + 3);
  // The fragment goes first, so that a '/' or '?' inside it is not taken for the start of the path
  // or query.
  rest = rest.substr(0, rest.find('#'));
  const auto path_start = rest.find_first_of("/?");
  parts.authority = std::string(rest.substr(0, path_start));
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  const auto query_start = rest.find('?');
  parts.path = std::string(rest.substr(0, query_start));
  if (query_start != std::string_view::npos) parts.query = std::string(rest.substr(query_start));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace

// ---- text ----

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// ---- the request ----

bool is_https(std::string_view url) {
  return starts_with_ci(url, "https://");
}

bool is_token(std::string_view text) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

std::string normalise_method(const std::string& method) {
  static constexpr std::array<std::string_view, 6> kStandard = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
  for (std::string_view m : kStandard) {
    if (iequals(method, m)) return std::string(m);
  }
  // Other methods keep their spelling: "post" becomes "POST", but "patch" stays "patch".
  return method;
}

// Expects the method already normalised: the GET and HEAD test below is case-sensitive, so "get"
// would not be matched. The first rule that fails gives the error.
Result<void> validate_request(const HttpRequest& request, const std::string& method) {
  if (!is_token(method)) return fail("The request method \"" + quoted_input(method) + "\" is not valid.");
  if ((method == "GET" || method == "HEAD") && request.body.has_value()) {
    return fail("A " + method + " request cannot have a body.");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail("The request header name \"" + quoted_input(name) + "\" is not valid.");
    // A line break in a value would end this header and start another one. The explicit length 3
    // keeps the NUL in the set; without it the view would stop before that character.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("The value of the request header \"" + quoted_input(name) + "\" is not valid.");
    }
  }
  return {};
}

bool is_managed_header(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kManaged = {"accept-encoding", "connection", "content-length",
                                                               "expect",          "host",       "transfer-encoding"};
  return std::any_of(kManaged.begin(), kManaged.end(), [&](std::string_view m) { return iequals(name, m); });
}

bool is_credential_header(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "cookie");
}

// ---- redirects ----

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Uses the segments as a stack: ".." removes the segment before it and is ignored at the root.
// "/a/b/../c" pushes a and b, drops b, pushes c and gives "/a/c".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) i = 1;
  bool trailing = false;
  // The bound is <= so that a path ending in '/' yields one last empty segment, which keeps that
  // slash when the segments are joined: "/a/" is "a" and "".
  while (i <= path.size()) {
    const auto slash = path.find('/', i);
    const std::string_view segment =
        path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    trailing = false;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      out.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string joined = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '/';
    joined += out[k];
  }
  // A path that ends in "." or ".." names a directory, so it gets a closing slash: "/a/b/.." gives
  // "/a/", while "/a/.." is already "/".
  if (trailing && (joined.empty() || joined.back() != '/')) joined += '/';
  return joined;
}

std::string resolve_location(const std::string& base, std::string_view location) {
  location = trim(location);
  const auto colon = location.find(':');
  const auto delimiter = location.find_first_of("/?#");
  // A colon ends a scheme only when it comes before any '/', '?' or '#', so "a/b:c" is a relative
  // path.
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter) && colon > 0) {
    return std::string(location);  // has a scheme of its own
  }
  const auto parts = split_url(base);
  if (!parts) return std::string(location);
  // Only the scheme is inherited here. This test must precede the one for a single leading '/',
  // which would take the host for a path.
  if (location.substr(0, 2) == "//") return parts->scheme + ":" + std::string(location);
  std::string_view without_fragment = location.substr(0, location.find('#'));
  const std::string prefix = parts->scheme + "://" + parts->authority;
  if (without_fragment.empty()) return prefix + parts->path + parts->query;
  if (without_fragment.front() == '?') return prefix + parts->path + std::string(without_fragment);
  const auto query_start = without_fragment.find('?');
  const std::string_view path = without_fragment.substr(0, query_start);
  const std::string query =
      query_start == std::string_view::npos ? std::string() : std::string(without_fragment.substr(query_start));
  if (!path.empty() && path.front() == '/') return prefix + remove_dot_segments(path) + query;
  // The base path up to and including its last slash: from "/x/y", "../w" becomes "/x/../w" and
  // then "/w". split_url gives a path that starts with '/', so rfind finds one.
  const std::string directory = parts->path.substr(0, parts->path.rfind('/') + 1);
  return prefix + remove_dot_segments(directory + std::string(path)) + query;
}

Result<void> follow_redirect(HopRequest& hop, long status, std::string_view location) {
  std::string target = resolve_location(hop.url, location);
  // Refused before anything in hop is changed, so a failure leaves hop as it was.
  if (!is_https(target)) return fail(only_https_refusal(target));
  // A 303 turns every method but HEAD into a GET without a body; 301 and 302 do so for POST alone.
  // With 307 and 308 the method and body are kept.
  if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.reset();
  }
  // Must run before hop.url is replaced, since it compares the old origin with the new one.
  // Origins are compared as text, so the same host with and without ":443" counts as two, and the
  // credentials are dropped.
  if (!iequals(origin_of(target), origin_of(hop.url))) {
    std::erase_if(hop.headers, [](const auto& header) { return is_credential_header(header.first); });
  }
  hop.url = std::move(target);
  return {};
}

// ---- addresses ----

bool is_allowed_address(std::span<const std::uint8_t> ip, std::span<const IpAddress> local_allowed) {
  // The four-iterator form of std::equal also compares lengths, so an IPv4 address never matches
  // the start of an IPv6 one.
  return is_public_address(ip) || std::any_of(local_allowed.begin(), local_allowed.end(), [&](const IpAddress& a) {
           return std::equal(a.begin(), a.end(), ip.begin(), ip.end());
         });
}

std::optional<IpAddress> parse_host_address(std::string_view text) {
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  // "[fe80::1%eth0]" loses its opening bracket above and everything from the '%' here, leaving
  // "fe80::1" to parse. With neither ']' nor '%' the text is kept whole.
  text = text.substr(0, text.find_first_of("]%"));
  return parse_ip_address(text);
}

// ---- responses ----

void add_header_line(HeaderList& headers, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;
  // A line that begins with a blank continues the previous header's value: "a" followed by " b"
  // becomes "a b". The list must not be empty, as back() needs an element.
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // One blank joins two non-empty parts: a blank-only line or an empty value adds none.
    auto& value = headers.back().second;
    if (const auto more = trim(line); !more.empty()) {
      if (!value.empty()) value += ' ';
      value.append(more);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon separates, so a value may hold more of them. A line without a colon is
    // dropped.
    headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
}

HeaderList parse_header_block(std::string_view block) {
  HeaderList headers;
  bool first = true;
  while (!block.empty()) {
    const auto end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    if (first) {  // the status line
      first = false;
      continue;
    }
    add_header_line(headers, line);
  }
  return headers;
}

std::string status_line_reason(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return {};
  const std::string_view after_version = line.substr(first_space + 1);
  // The reason starts after the second space: "HTTP/1.1 404 Not Found" gives "Not Found", and
  // "HTTP/2 200" gives an empty string.
  const auto second_space = after_version.find(' ');
  if (second_space == std::string_view::npos) return {};
  return std::string(trim(after_version.substr(second_space + 1)));
}

std::string standard_reason_phrase(long status) {
  struct Phrase {
    long status;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& phrase : kPhrases) {
    if (phrase.status == status) return phrase.text;
  }
  return "";
}

// ---- failures ----

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "the server";
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The authority was cut off before the path, so an '@' further on is not mistaken for the end of
  // a user name. Dropping that part keeps it out of request_failure's message and out of the
  // comparison in follow_redirect.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, scheme_end)) + "://" + std::string(authority);
}

std::string as_sentence_tail(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Must come before the call to back() below, which needs a non-empty string. "timed out" with a
  // line feed ends as "timed out.", and an empty reason as "unknown error."
  if (text.empty()) text = "unknown error";
  if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

std::string only_https_refusal(std::string_view url) {
  return "Only HTTPS addresses can be requested: " + std::string(url);
}

std::string request_failure(std::string_view url, std::string why) {
  return "The request to " + origin_of(url) + " failed: " + as_sentence_tail(std::move(why));
}

std::string too_many_redirects_reason() {
  return "it was redirected more than " + std::to_string(kMaxRedirects) + " times";
}

}  // namespace tolva::platform
