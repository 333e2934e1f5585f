// Which addresses `open_url` may hand to the desktop.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_checks.h"
#include "lib/url_policy.h"

namespace {

using tolva::fuzz::check;

// Only A to Z change, whatever the locale, so "HTTPS" becomes "https" and bytes outside ASCII stay
// as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// The first byte says whether the call names a program to open the address with; the
// rest is the address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The flag takes one byte, so an input without it has nothing to test; returning here also keeps
  // size - 1 from wrapping around.
  if (size == 0) return 0;
  const bool names_a_program = data[0] & 1;
  const std::string url(tolva::fuzz::as_text(data + 1, size - 1));
  const std::optional<std::string> with = names_a_program ? std::optional<std::string>("xdg-open") : std::nullopt;

  const auto verdict = tolva::check_openable_url(url, with);
  if (!verdict) {
    check(!verdict.error().empty(), "a refusal says why", url);
    return 0;
  }
  check(!names_a_program, "a chosen program is always refused", url);
  const auto colon = url.find(':');
  check(colon != std::string::npos, "an accepted address has a scheme", url);
  const std::string scheme = lower_ascii(url.substr(0, colon));
  check(scheme == "http" || scheme == "https" || scheme == "mailto", "an accepted address is http, https or mailto",
        url);
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is compared unsigned because a signed char would turn 0x80 and above negative and
    // fail the first test; such bytes are allowed here.
    check(byte > 0x20 && byte != 0x7F, "an accepted address has no blanks or control characters", url);
  }
  if (scheme != "mailto") {
    const std::string rest = url.substr(colon + 1);
    check(rest.starts_with("//"), "an accepted web address has an authority", url);
    // The search starts behind the "//" checked above, or it would stop at those slashes. For
    // "//user@host:80/x" it stops at 14, which leaves "user@host:80" as the authority.
    const auto end = rest.find_first_of("/?#", 2);
    const std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    // The last "@" ends the user part, so "a@b@host" leaves "host". A remainder that starts with
    // ":" is a port without a host.
    const auto at = authority.rfind('@');
    const std::string host_and_port = at == std::string::npos ? authority : authority.substr(at + 1);
    check(!host_and_port.empty() && host_and_port.front() != ':', "an accepted web address names a host", url);
  } else {
    check(url.size() > colon + 1, "an accepted e-mail link names something", url);
  }
  return 0;
}
