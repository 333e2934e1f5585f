// The mail that carries an e-mail sign-in code.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mail/message.h"

namespace tolva::server::mail {

Mail sign_in_mail(Mailbox from, std::string to, std::string_view code,
                  std::chrono::minutes valid_for = std::chrono::minutes(10));

}  // namespace tolva::server::mail
