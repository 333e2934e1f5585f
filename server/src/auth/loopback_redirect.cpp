/*
 * Accepts a redirect address only if it has exactly the expected shape, matching it piece by
 * piece: a fixed loopback prefix, then the port digits, then the path. Nothing is normalised or
 * decoded, so any other spelling of the same address is refused.
 */
#include "auth/loopback_redirect.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tolva::server::auth {

namespace {

constexpr std::size_t kMaxLength = 256;

// The cast is needed because isalnum is undefined for negative values, which a plain char may
// hold.
bool path_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// "/" or "/segment" repeated; segments of unreserved characters, never "." or "..".
bool plain_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path == "/") return true;
  std::size_t start = 1;
  // The "<=" lets a trailing slash be seen: for "/a/" the last round starts at 3, finds an empty
  // segment and refuses it, while "/a/b" ends after "b".
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (!path_character(c)) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<void> check_loopback_redirect(std::string_view uri) {
  constexpr const char* kRefusal =
      "The sign-in can only return to the app on this computer, at an address of the form http://127.0.0.1:PORT/PATH.";
  if (uri.size() > kMaxLength) return fail(kRefusal);
  std::string_view rest;
  if (uri.starts_with("http://127.0.0.1:")) {
    rest = uri.substr(17);
  } else if (uri.starts_with("http://[::1]:")) {
    rest = uri.substr(13);
  } else {
    return fail(kRefusal);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // At most five digits also keeps the conversion below from overflowing; 65535 then passes and
  // 65536 doesn't.
  if (digits == 0 || digits > 5 || rest[0] == '0') return fail(kRefusal);
  if (std::stoul(std::string(rest.substr(0, digits))) > 65535) return fail(kRefusal);
  // An address that ends after the port leaves an empty path, which is refused as well.
  if (!plain_path(rest.substr(digits))) return fail(kRefusal);
  return {};
}

}  // namespace tolva::server::auth
