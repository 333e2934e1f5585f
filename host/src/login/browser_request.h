// What the browser sends back to the loopback listener and what it gets in answer.
// Pure text handling, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/utf8.h"

namespace tolva::login {

struct LoginResult {
  std::string token;                // never empty
  std::string email;                // never empty
  std::optional<std::string> name;  // absent when the backend gave none or an empty one
  bool operator==(const LoginResult&) const = default;
};

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view bytes);

// "http://127.0.0.1:<port><path>"; `path` starts with "/".
std::string redirect_address(std::uint16_t port, std::string_view path);

// Whether a request line asks for exactly `path` (any query after it).
bool requests_path(std::string_view line, std::string_view path);

// A query value: "+" is a space, "%" with two hex digits is that byte, any other "%"
// stays as it is; the bytes are then read as UTF-8 (invalid sequences replaced).
std::string decode_query_value(std::string_view value);

// The request line: bytes before the first line feed (all bytes if none), as UTF-8,
// without trailing carriage returns.
std::string request_line_of(std::string_view bytes);

// The sign-in outcome carried by one request line.
Result<LoginResult> parse_request_line(std::string_view line);

// The outcome for everything read from the browser's connection (possibly nothing).
Result<LoginResult> outcome_of_request(std::string_view bytes);

// The complete HTTP response the browser gets: the success page or the failure page.
std::string answer_page(bool signed_in);

// The complete HTTP response to a connection that is not the sign-in's redirect.
std::string not_found_page();

}  // namespace tolva::login
