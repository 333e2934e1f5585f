/*
 * Pure checks and one hash for e-mail sign-in, with no store, network or clock involved.
 * check_sign_in_address and is_allowed normalise what they are given, but code_hash takes the
 * address byte for byte, so its callers must pass the same form each time.
 */
#include "auth/email_rules.h"

#include <algorithm>

#include "crypto/hash.h"
#include "mail/message.h"
#include "store/types.h"

namespace tolva::server::auth {

namespace {

constexpr std::size_t kMaxAddress = 254;

// Turns down spaces, control characters, non-ASCII bytes and the punctuation of quoted or
// bracketed address forms. '@' passes, as its number and place are checked later.
bool address_character(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '(' && c != ')' && c != ',' &&
         c != ';' && c != ':' && c != '[' && c != ']';
}

}  // namespace

Result<std::string> check_sign_in_address(std::string_view address) {
  const std::string refusal = "That doesn't look like an e-mail address. Check it and try again.";
  // Bounds the work before normalising, with 64 bytes to spare in case that shortens the text; the
  // real limit applies to the result.
  if (address.size() > kMaxAddress + 64) return fail(refusal);
  const std::string stored = store::normalise_email(address);
  if (stored.empty() || stored.size() > kMaxAddress) return fail(refusal);
  if (!std::all_of(stored.begin(), stored.end(), address_character)) return fail(refusal);
  const auto at = stored.find('@');
  if (at == std::string::npos || at == 0 || stored.find('@', at + 1) != std::string::npos) return fail(refusal);
  const std::string_view domain = std::string_view(stored).substr(at + 1);
  // The shortest domain that passes has the form "b.c".
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.' || domain.find("..") != std::string_view::npos) {
    return fail(refusal);
  }
  if (!mail::check_address(stored)) return fail(refusal);
  return stored;
}

bool is_allowed(const std::vector<std::string>& allow, std::string_view address) {
  // An empty list lets everyone in.
  if (allow.empty()) return true;
  const std::string stored = store::normalise_email(address);
  const auto at = stored.rfind('@');
  const std::string domain = at == std::string::npos ? std::string() : stored.substr(at);
  return std::any_of(allow.begin(), allow.end(), [&](const std::string& entry) {
    const std::string wanted = store::normalise_email(entry);
    return wanted.starts_with('@') ? wanted == domain : wanted == stored;
  });
}

std::string code_hash(std::string_view key, std::string_view address, std::string_view code) {
  // A checked address can't hold a newline, so the separator leaves no doubt where the address
  // ends and the code begins.
  std::string message(address);
  message += '\n';
  message += code;
  return crypto::hex(crypto::hmac_sha256(key, message));
}

bool is_six_digits(std::string_view code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tolva::server::auth
