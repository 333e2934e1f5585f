// Whether a network address is on the public internet or on the user's own side of it
// (this computer, its local network, a provider's shared network), for requests that may
// only reach the former. Portable: addresses are raw bytes in network order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolva {

// 4 bytes (IPv4) or 16 bytes (IPv6), network order.
using IpAddress = std::vector<std::uint8_t>;

// The finished sentence a public-only request fails with when it would connect to an
// address that is not public.
inline constexpr const char* kLocalAddressRefused =
    "This address is on this computer or its local network, which the assistant may not reach.";

// False for loopback, private, shared (CGNAT), link-local, unique-local, unspecified,
// multicast and reserved addresses, also when an IPv6 address embeds such an IPv4
// address (mapped, compatible, NAT64, 6to4). Any size but 4 or 16 is not public.
bool is_public_address(std::span<const std::uint8_t> address);

// Parses a dotted IPv4 address or an IPv6 address in text form ("::1", "fe80::1",
// "::ffff:192.168.0.1"); no zone, port or brackets.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// A list of addresses separated by commas or blanks; entries that do not parse are left out.
std::vector<IpAddress> parse_ip_address_list(std::string_view text);

}  // namespace tolva
