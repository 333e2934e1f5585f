// The rules every HttpClient follows whatever the system's HTTP library: which requests
// may be sent, how a redirect changes the next request, and the sentences a failure is
// told in. Portable: the clients under linux/ and windows/ apply them around the OS calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/address_scope.h"
#include "lib/result.h"

#include "platform/http_client.h"

namespace tolva::platform {

inline constexpr int kMaxRedirects = 10;

// ---- text ----

bool iequals(std::string_view a, std::string_view b);  // ASCII letters only
bool starts_with_ci(std::string_view text, std::string_view prefix);
// Without leading blanks and trailing blanks or line ends (header names and values).
std::string_view trim(std::string_view text);

// ---- the request ----

// Only addresses starting "https://" (any case) are ever sent, the first and every
// redirect target alike.
bool is_https(std::string_view url);

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view text);

// The standard methods in upper case ("post" is sent as "POST", as fetch() does); any
// other name as given.
std::string normalise_method(const std::string& method);

// Refuses a method or header name that is not a token, a header value with a line break
// or NUL (which would inject headers), and a body on GET or HEAD. `method` is normalised.
Result<void> validate_request(const HttpRequest& request, const std::string& method);

// Headers the HTTP library sets itself, or that a page may not set (as in fetch()): the
// caller's are left out.
bool is_managed_header(std::string_view name);

// Authorization and Cookie, which stay with the origin they were meant for.
bool is_credential_header(std::string_view name);

// ---- redirects ----

bool is_redirect(long status);

// The first header of that name (any case).
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

// Removes "." and ".." segments from a path (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view path);

// The absolute address a Location header points to from `base` (whose fragment is never
// carried over). A location with a scheme of its own, or starting "//", is taken as it is;
// a relative one loses its fragment and its dot segments.
std::string resolve_location(const std::string& base, std::string_view location);

// What is sent on a hop.
struct HopRequest {
  std::string url;
  std::string method;  // normalised
  std::optional<std::string> body;
  HeaderList headers;
};

// Turns `hop` into the request for a redirect's target, as browsers do: 303 asks for the
// target by GET (HEAD stays HEAD), and so do 301 and 302 after a POST, without the body;
// credentials are dropped when the origin changes. Fails (with the finished sentence of
// only_https_refusal) when the target is not HTTPS; `hop` is then unchanged.
Result<void> follow_redirect(HopRequest& hop, long status, std::string_view location);

// ---- addresses ----

// A local address may still be reached when it is in `local_allowed` (test servers).
bool is_allowed_address(std::span<const std::uint8_t> ip, std::span<const IpAddress> local_allowed);

// An IP address written as a host or as a connected address: "1.2.3.4", "::1", with
// brackets or a zone ("[fe80::1%eth0]"); nullopt for a name.
std::optional<IpAddress> parse_host_address(std::string_view text);

// ---- responses ----

// One line of a response's header block: "Name: value" is added, a line starting with a
// blank continues the previous value (obsolete folding), anything else is left out.
void add_header_line(HeaderList& headers, std::string_view line);

// A whole header block, lines ending "\r\n", starting with the status line.
HeaderList parse_header_block(std::string_view block);

// The reason phrase of a status line ("HTTP/1.1 404 Not Found" -> "Not Found"), "" when it
// has none (HTTP/2 and later).
std::string status_line_reason(std::string_view line);

// The standard reason phrase of a status code ("" when unknown); used as the status
// text when the final status line carries none.
std::string standard_reason_phrase(long status);

// ---- failures ----

// "https://host:port" of an address, without user information, path or query, so that
// error messages never repeat a query string (which may carry a key); "the server" when
// the address has no scheme.
std::string origin_of(std::string_view url);

// A library's error text as the end of a sentence: trailing blanks and line ends removed,
// a full stop added unless it ends in one already; "unknown error." when empty.
std::string as_sentence_tail(std::string text);

// "Only HTTPS addresses can be requested: <url>"
std::string only_https_refusal(std::string_view url);

// "The request to <origin of url> failed: <why as a sentence tail>"
std::string request_failure(std::string_view url, std::string why);

// The reason a request fails with after kMaxRedirects redirects.
std::string too_many_redirects_reason();

}  // namespace tolva::platform
