// Parsing of the typed values a config key can hold: sizes, durations, lists,
// listen addresses and upstream URLs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tolva::server::config {

// "1048576", "64K", "32M", "1G" (binary multiples).
Result<std::uint64_t> parse_size(std::string_view text);
// "30" (seconds), "250ms", "30s", "10m", "12h", "30d".
Result<std::chrono::milliseconds> parse_duration(std::string_view text);
Result<unsigned> parse_count(std::string_view text, unsigned min, unsigned max);
// Items separated by commas and/or white space; empty items dropped.
std::vector<std::string> parse_list(std::string_view text);

struct Url {
  std::string scheme;  // lower case
  std::string user;    // the part before "@", empty when none
  std::string host;    // without brackets for IPv6
  std::string port;    // empty when not given
  std::string rest;    // path and query, possibly empty
};
Result<Url> parse_url(std::string_view text);
bool is_loopback_host(std::string_view host);

struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};
// "127.0.0.1:8080", "[::1]:0", "0.0.0.0:80".
Result<ListenAddress> parse_listen(std::string_view text);

}  // namespace tolva::server::config
