// The relay's address as configured: smtp://host[:port] with an optional "?starttls" that
// makes STARTTLS required, or smtps://host[:port] for TLS from the first byte.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::mail {

struct RelayAddress {
  std::string curl_url;  // scheme://host:port, what libcurl is given
  bool require_tls = false;
};

// Credentials in the address are refused: the password comes from its own file, and an
// address is shown in log lines and errors.
Result<RelayAddress> parse_relay_url(std::string_view url);

}  // namespace tolva::server::mail
