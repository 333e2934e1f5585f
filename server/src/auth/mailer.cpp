/*
 * Builds the sign-in mailer from the configuration, moving a user name found in the relay's URL
 * into its own field.
 */
#include "auth/mailer.h"

#include <string>

namespace tolva::server::auth {

Result<std::shared_ptr<Mailer>> mailer_from_config(const Config& config) {
  if (config.smtp_url.empty()) return std::shared_ptr<Mailer>();
  if (auto from = mail::check_address(config.smtp_from); !from) {
    return fail("smtp_from must be a plain e-mail address when smtp_url is set.");
  }
  mail::SmtpRelay relay;
  relay.url = config.smtp_url;
  const auto scheme_end = relay.url.find("://");
  if (scheme_end != std::string::npos) {
    const auto start = scheme_end + 3;
    const auto authority_end = relay.url.find_first_of("/?", start);
    const auto at = relay.url.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
    if (at != std::string::npos && at >= start) {
      relay.user = relay.url.substr(start, at - start);
      relay.url.erase(start, at + 1 - start);
    }
  }
  relay.password = config.smtp_password.reveal();
  return std::shared_ptr<Mailer>(
      std::make_shared<SmtpMailer>(std::move(relay), mail::Mailbox{config.smtp_from, "Zenlark"}));
}

}  // namespace tolva::server::auth
