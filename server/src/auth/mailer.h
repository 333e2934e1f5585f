// Where sign-in mails go. The routes call send() on a worker thread; it may block.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/result.h"
#include "mail/message.h"
#include "mail/smtp.h"

namespace tolva::server::auth {

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual Result<void> send(const mail::Mail& mail) = 0;
  virtual const mail::Mailbox& from() const = 0;
};

class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(mail::SmtpRelay relay, mail::Mailbox from) : relay_(std::move(relay)), from_(std::move(from)) {}
  Result<void> send(const mail::Mail& mail) override { return mail::send_mail(relay_, mail); }
  const mail::Mailbox& from() const override { return from_; }

 private:
  mail::SmtpRelay relay_;
  mail::Mailbox from_;
};

// The relay of smtp_url (a user in it, as "smtps://user@host", is split off for AUTH),
// smtp_password and smtp_from. nullptr when smtp_url is empty: e-mail sign-in is off.
Result<std::shared_ptr<Mailer>> mailer_from_config(const Config& config);

}  // namespace tolva::server::auth
