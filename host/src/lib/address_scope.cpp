/*
 * Parses IP addresses from text and decides whether an address counts as public. parse_ip_address
 * yields four or sixteen bytes in network order, and is_public_address picks its rules by that
 * length, so no separate family tag is needed. The IPv6 forms tested here that carry an IPv4
 * address are unpacked and judged by the IPv4 table, so a private address doesn't turn public
 * inside such a wrapper. The single-address parsers are strict and return nullopt when text is
 * left over.
 */
#include "lib/address_scope.h"

#include <array>
#include <cstddef>

namespace tolva {
namespace {

struct Range4 {
  std::array<std::uint8_t, 4> base;
  int prefix;
};

// Not reachable on the public internet, or not meant to be connected to.
constexpr std::array<Range4, 10> kNotPublic4 = {{
    {{0, 0, 0, 0}, 8},       // "this network"
    {{10, 0, 0, 0}, 8},      // private
    {{100, 64, 0, 0}, 10},   // shared address space (carrier-grade NAT, overlay networks)
    {{127, 0, 0, 0}, 8},     // loopback
    {{169, 254, 0, 0}, 16},  // link-local
    {{172, 16, 0, 0}, 12},   // private
    {{192, 0, 0, 0}, 24},    // protocol assignments
    {{192, 168, 0, 0}, 16},  // private
    {{198, 18, 0, 0}, 15},   // benchmarking
    {{224, 0, 0, 0}, 3},     // multicast, reserved and broadcast (224/4 and 240/4)
}};

bool in_prefix(std::span<const std::uint8_t> address, std::span<const std::uint8_t> base, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address[byte] & mask) != (base[byte] & mask)) return false;
  }
  return true;
}

bool is_public4(std::span<const std::uint8_t, 4> address) {
  for (const Range4& range : kNotPublic4) {
    if (in_prefix(address, range.base, range.prefix)) return false;
  }
  return true;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

bool is_public6(std::span<const std::uint8_t, 16> a) {
  // ::/96 holds the unspecified and loopback addresses and the old IPv4-compatible form.
  if (all_zero(a.first(12))) return all_zero(a.first(15)) ? false : is_public4(a.subspan<12, 4>());
  // ::ffff:0:0/96, IPv4-mapped.
  if (all_zero(a.first(10)) && a[10] == 0xff && a[11] == 0xff) return is_public4(a.subspan<12, 4>());
  // 64:ff9b::/96, NAT64 of an IPv4 address.
  constexpr std::array<std::uint8_t, 12> kNat64 = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (in_prefix(a, kNat64, 96)) return is_public4(a.subspan<12, 4>());
  // 2002::/16, 6to4 of an IPv4 address.
  if (a[0] == 0x20 && a[1] == 0x02) return is_public4(a.subspan<2, 4>());
  // The mask drops the lowest bit, so both 0xfc and 0xfd match.
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7, unique-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10, link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // fec0::/10, old site-local
  if (a[0] == 0xff) return false;                           // ff00::/8, multicast
  // Public is the default: another non-public block needs its own test above.
  return true;
}

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<IpAddress> parse4(std::string_view text) {
  IpAddress out;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less; a fourth digit then fails as a
    // missing dot or as left-over text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    // No empty parts, no leading zeros (some parsers read those as octal).
    if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

// Groups before "::" collect in head and those after it in tail, because the size of the gap is
// known only once the whole text is read.
std::optional<IpAddress> parse6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  bool compressed = false;
  std::optional<IpAddress> embedded4;

  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (!text.empty()) {
    auto& groups = compressed ? tail : head;
    const std::size_t end = text.find(':');
    const std::string_view piece = text.substr(0, end);
    if (piece.find('.') != std::string_view::npos) {
      // A trailing IPv4 address fills the last two groups.
      if (end != std::string_view::npos) return std::nullopt;
      embedded4 = parse4(piece);
      if (!embedded4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>(((*embedded4)[0] << 8) | (*embedded4)[1]));
      groups.push_back(static_cast<std::uint16_t>(((*embedded4)[2] << 8) | (*embedded4)[3]));
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      const auto digit = hex_digit(c);
      if (!digit) return std::nullopt;
      value = value * 16 + *digit;
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // The separator is already gone, so a colon here is the second half of "::". "1::" then leaves
    // text empty, which is valid and ends the loop.
    if (text.starts_with(":")) {
      if (compressed) return std::nullopt;  // "::" once only
      compressed = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single ':'
    }
  }

  const std::size_t count = head.size() + tail.size();
  // "::" stands for at least one group, so seven written ones are the most it allows. That also
  // keeps 8 - tail.size() from falling below head.size(), so resize pads and never cuts: "1::2"
  // becomes 1, six zeros, 2.
  if (compressed ? count > 7 : count != 8) return std::nullopt;
  std::vector<std::uint16_t> groups = head;
  groups.resize(8 - tail.size(), 0);
  groups.insert(groups.end(), tail.begin(), tail.end());
  IpAddress out;
  for (std::uint16_t group : groups) {
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group & 0xff));
  }
  return out;
}

}  // namespace

bool is_public_address(std::span<const std::uint8_t> address) {
  if (address.size() == 4) return is_public4(address.first<4>());
  if (address.size() == 16) return is_public6(address.first<16>());
  // A span of another length is no IP address and counts as not public.
  return false;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse6(text);
  return parse4(text);
}

std::vector<IpAddress> parse_ip_address_list(std::string_view text) {
  std::vector<IpAddress> out;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(", \t");
    // Entries that don't parse are skipped silently, and so is the empty piece between the comma
    // and the blank in ", ".
    if (auto address = parse_ip_address(text.substr(0, end))) out.push_back(std::move(*address));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace tolva
