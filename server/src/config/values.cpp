/*
 * Turns the text of config values into typed ones, returning a finished error sentence when the
 * text does not fit. Sizes, durations and counts share one path: the leading digits are split from
 * a lower-cased suffix, the suffix picks a factor, and the product is checked for overflow before
 * it is used. Addresses are cut apart by position instead, and their ports go back through the
 * count parser. No state is kept between calls.
 */
#include "config/values.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace tolva::server::config {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Splits "123abc" into the number and its suffix; fails on no digits or overflow.
bool split_number(std::string_view text, std::uint64_t& number, std::string& suffix) {
  // std::from_chars skips no white space and, for an unsigned type, takes no sign, so " 5", "+5"
  // and "-5" all fail here. "64K" gives 64 and "k".
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (ec != std::errc() || ptr == text.data()) return false;
  suffix = lower(std::string_view(ptr, static_cast<std::size_t>(end - ptr)));
  return true;
}

bool multiply(std::uint64_t& value, std::uint64_t factor) {
  // Dividing the maximum tests for overflow before it can happen. With the factor for "g",
  // 17179869183 still passes and 17179869184 is refused. The factor must not be zero.
  if (value > std::numeric_limits<std::uint64_t>::max() / factor) return false;
  value *= factor;
  return true;
}

}  // namespace

Result<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t value = 0;
  std::string suffix;
  if (!split_number(text, value, suffix))
    return fail("\"" + std::string(text) + "\" is not a size such as 64K or 32M.");
  // A bare number keeps factor 1. The suffix must match as a whole, so "64KB" and "64 K" are
  // refused.
  std::uint64_t factor = 1;
  if (suffix == "k") {
    factor = 1024;
  } else if (suffix == "m") {
    factor = 1024 * 1024;
  } else if (suffix == "g") {
    factor = 1024 * 1024 * 1024;
  } else if (!suffix.empty()) {
    return fail("\"" + std::string(text) + "\" is not a size such as 64K or 32M.");
  }
  if (!multiply(value, factor)) return fail("\"" + std::string(text) + "\" is too large a size.");
  return value;
}

Result<std::chrono::milliseconds> parse_duration(std::string_view text) {
  std::uint64_t value = 0;
  std::string suffix;
  const std::string hint = "\"" + std::string(text) + "\" is not a duration such as 250ms, 30s, 10m, 12h or 30d.";
  if (!split_number(text, value, suffix)) return fail(hint);
  std::uint64_t factor = 0;
  if (suffix == "ms") {
    factor = 1;
  } else if (suffix.empty() || suffix == "s") {
    factor = 1000;
  } else if (suffix == "m") {
    factor = 60'000;
  } else if (suffix == "h") {
    factor = 3'600'000;
  } else if (suffix == "d") {
    factor = 86'400'000;
  } else {
    return fail(hint);
  }
  // Ten years is far beyond any sensible setting and keeps time arithmetic safe.
  if (!multiply(value, factor) || value > 10ULL * 365 * 86'400'000) {
    return fail("\"" + std::string(text) + "\" is too long a duration.");
  }
  // The cap is 315,360,000,000 ms, so "3650d" passes, "3651d" does not, and the cast to a signed
  // type cannot change the value.
  return std::chrono::milliseconds(static_cast<std::int64_t>(value));
}

Result<unsigned> parse_count(std::string_view text, unsigned min, unsigned max) {
  std::uint64_t value = 0;
  std::string suffix;
  // The range is checked on the 64-bit value, before narrowing, so a huge number is refused rather
  // than wrapped into range.
  if (!split_number(text, value, suffix) || !suffix.empty() || value < min || value > max) {
    return fail("\"" + std::string(text) + "\" is not a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ".");
  }
  return static_cast<unsigned>(value);
}

std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      // In "a, b" the comma stores "a"; the space then finds nothing collected and stores nothing.
      // The clear() below is needed because a moved-from string has no guaranteed content.
      if (!current.empty()) items.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) items.push_back(std::move(current));
  return items;
}

Result<Url> parse_url(std::string_view text) {
  const std::string bad = "\"" + std::string(text) + "\" is not an address such as https://host/path.";
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return fail(bad);
  Url url;
  url.scheme = lower(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  url.rest = authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.user = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
    // A password in an address ends up in logs and process listings.
    if (url.user.find(':') != std::string::npos) {
      // Quotes only the text up to "://", which keeps the password out of the error message.
      return fail("\"" + std::string(text).substr(0, scheme_end + 3) +
                  "…\" carries a password; put it in a secret file instead.");
    }
  }
  // An IPv6 host contains colons itself, so its end is found by the closing bracket and not by the
  // last colon.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail(bad);
    url.host = lower(authority.substr(1, close - 1));
    authority = authority.substr(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return fail(bad);
      url.port = std::string(authority.substr(1));
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon the count is npos, which takes the whole authority as the host.
    url.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) url.port = std::string(authority.substr(colon + 1));
  }
  if (url.host.empty()) return fail(bad);
  if (!url.port.empty() && !parse_count(url.port, 1, 65535)) return fail(bad);
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost") return true;
  boost::system::error_code ec;
  // Parses literal addresses only and resolves no names, so any name but "localhost" answers
  // false. The error_code overload reports that without throwing.
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

Result<ListenAddress> parse_listen(std::string_view text) {
  const std::string bad = "\"" + std::string(text) + "\" is not a listen address such as 127.0.0.1:8080 or [::1]:8080.";
  // The last colon separates the port, so "[::1]:0" splits into "[::1]" and "0". Refusing a colon
  // at position 0 also guarantees that host.front() below has a character to read.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return fail(bad);
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return fail(bad);
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return fail(bad);
  // Port 0 is allowed here, unlike in parse_url; binding to it lets the system choose a free port.
  auto port = parse_count(text.substr(colon + 1), 0, 65535);
  if (!port) return fail(bad);
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(*port)};
}

}  // namespace tolva::server::config
