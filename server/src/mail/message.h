// One plain-text mail and its wire form. Every header value is checked here, so an
// address, name or subject can never add a header line of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::mail {

struct Mailbox {
  std::string address;
  std::string name;  // empty: the address alone
};

struct Mail {
  Mailbox from;
  Mailbox to;
  std::string subject;
  std::string body;  // UTF-8, lines ended by "\n" or "\r\n"
};

// A plain addr-spec (local@domain) of printable ASCII without spaces or specials.
Result<void> check_address(std::string_view address);

// Headers, a blank line and the body, with CRLF line ends, ready for the DATA command.
Result<std::string> render_message(const Mail& mail, std::chrono::system_clock::time_point date,
                                   std::string_view message_id);

}  // namespace tolva::server::mail
