// What a browser (or any local program) sends to the sign-in listener: the request line
// and its query.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_checks.h"
#include "lib/utf8.h"
#include "login/browser_request.h"

namespace {

using namespace tolva::login;
using tolva::fuzz::check;
using tolva::fuzz::is_valid_utf8;
using tolva::utf8_lossy;

// The listener waits for a path of its own; only a request for exactly that path counts.
constexpr std::string_view kPath = "/00112233445566778899aabbccddeeff";

// Whether the line carries kPath ending where a path ends: at a blank, a query or the end.
bool holds_path(std::string_view line) {
  for (auto at = line.find(kPath); at != std::string_view::npos; at = line.find(kPath, at + 1)) {
    const auto end = at + kPath.size();
    if (end == line.size() || line[end] == '?' || std::isspace(static_cast<unsigned char>(line[end]))) return true;
  }
  return false;
}

void check_text_helpers(std::string_view bytes) {
  const std::string lossy = utf8_lossy(bytes);
  check(is_valid_utf8(lossy), "lossy UTF-8 is valid UTF-8", lossy);
  check(utf8_lossy(lossy) == lossy, "valid text passes through unchanged", lossy);
  check((lossy == bytes) == is_valid_utf8(bytes), "only invalid bytes are replaced", bytes);

  const std::string decoded = decode_query_value(bytes);
  check(is_valid_utf8(decoded), "a decoded query value is valid UTF-8", decoded);
  check(decode_query_value(percent_encode(bytes)) == lossy, "an encoded value decodes to the same text", bytes);

  const std::string line = request_line_of(bytes);
  check(is_valid_utf8(line), "the request line is valid UTF-8", line);
  check(line.find('\n') == std::string::npos, "the request line ends before the first line feed", line);
  check(line.empty() || line.back() != '\r', "the request line has no trailing carriage return", line);
  check(!requests_path(line, kPath) || holds_path(line), "only a request for the listener's own path is taken", line);
  check(requests_path("GET " + std::string(kPath) + "?" + percent_encode(bytes) + " HTTP/1.1", kPath),
        "a request for the listener's path is taken whatever its query", bytes);
}

// The same sign-in, as the backend's redirect would carry it.
std::string request_for(const LoginResult& login) {
  std::string target = "/?token=" + percent_encode(login.token) + "&email=" + percent_encode(login.email);
  if (login.name) target += "&name=" + percent_encode(*login.name);
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = tolva::fuzz::as_text(data, size);
  check_text_helpers(bytes);

  const auto outcome = outcome_of_request(bytes);
  if (!outcome) {
    check(!outcome.error().empty(), "a failed sign-in says why", bytes);
    return 0;
  }
  check(!bytes.empty(), "an empty request never signs in", bytes);
  const LoginResult& login = *outcome;
  check(!login.token.empty() && !login.email.empty(), "a sign-in has a token and an e-mail", bytes);
  check(!login.name || !login.name->empty(), "a name is absent rather than empty", bytes);
  check(is_valid_utf8(login.token) && is_valid_utf8(login.email) && (!login.name || is_valid_utf8(*login.name)),
        "what a sign-in carries is valid UTF-8", bytes);

  const auto again = outcome_of_request(request_for(login));
  check(again.ok() && *again == login, "the sign-in reads back from a clean request", request_for(login));
  return 0;
}
