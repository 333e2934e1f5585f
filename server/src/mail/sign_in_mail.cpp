/*
 * Fills a fixed plain-text mail with the code and its lifetime. Nothing is checked here;
 * render_message() does that when the mail is rendered.
 */
#include "mail/sign_in_mail.h"

namespace tolva::server::mail {

Mail sign_in_mail(Mailbox from, std::string to, std::string_view code, std::chrono::minutes valid_for) {
  const auto minutes = valid_for.count();
  // 1 gives "1 minute", while 10 and 0 give "10 minutes" and "0 minutes".
  const std::string validity = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  Mail mail;
  mail.from = std::move(from);
  mail.to = Mailbox{std::move(to), ""};
  mail.subject = "Your Zenlark sign-in code";
  mail.body = "Your code for signing in to Zenlark is:\n\n    " + std::string(code) + "\n\nIt is valid for " +
              validity +
              " and works once. If you didn't ask for it, you can ignore this mail: nobody can sign in without the "
              "code.\n";
  return mail;
}

}  // namespace tolva::server::mail
