/*
 * Pins down which IP addresses count as public and how address text becomes bytes. The
 * parameterised cases send text through parse_ip_address and hand the result to is_public_address,
 * so they depend on both; the later tests check the parser alone, byte for byte, together with the
 * text it must refuse.
 */
#include "lib/address_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

struct ScopeCase {
  const char* address;
  bool is_public;
};

class AddressScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(AddressScope, TellsPublicAddressesFromTheUsersOwn) {
  const auto parsed = parse_ip_address(GetParam().address);
  ASSERT_TRUE(parsed.has_value()) << GetParam().address;
  EXPECT_EQ(is_public_address(*parsed), GetParam().is_public) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    IPv4, AddressScope,
    ::testing::Values(ScopeCase{"127.0.0.1", false}, ScopeCase{"127.255.255.254", false}, ScopeCase{"0.0.0.0", false},
                      ScopeCase{"0.1.2.3", false}, ScopeCase{"10.0.0.1", false}, ScopeCase{"10.255.255.255", false},
                      ScopeCase{"172.16.0.1", false}, ScopeCase{"172.31.255.255", false},
                      ScopeCase{"192.168.1.1", false}, ScopeCase{"169.254.169.254", false},
                      ScopeCase{"100.64.0.1", false}, ScopeCase{"100.127.255.255", false},
                      ScopeCase{"192.0.0.8", false}, ScopeCase{"198.18.0.1", false}, ScopeCase{"224.0.0.251", false},
                      ScopeCase{"255.255.255.255", false},
                      // Their neighbours are public.
                      ScopeCase{"9.255.255.255", true}, ScopeCase{"11.0.0.1", true}, ScopeCase{"100.63.255.255", true},
                      ScopeCase{"100.128.0.0", true}, ScopeCase{"126.255.255.255", true}, ScopeCase{"128.0.0.1", true},
                      ScopeCase{"172.15.255.255", true}, ScopeCase{"172.32.0.0", true},
                      ScopeCase{"169.253.255.255", true}, ScopeCase{"192.167.255.255", true},
                      ScopeCase{"192.169.0.0", true}, ScopeCase{"8.8.8.8", true}, ScopeCase{"223.255.255.255", true}));

INSTANTIATE_TEST_SUITE_P(IPv6, AddressScope,
                         ::testing::Values(ScopeCase{"::", false}, ScopeCase{"::1", false}, ScopeCase{"fc00::1", false},
                                           ScopeCase{"fdff:ffff::1", false}, ScopeCase{"fe80::1", false},
                                           ScopeCase{"febf::1", false}, ScopeCase{"fec0::1", false},
                                           ScopeCase{"ff02::1", false},
                                           // IPv4 inside IPv6: judged by the IPv4 address.
                                           ScopeCase{"::ffff:127.0.0.1", false}, ScopeCase{"::ffff:7f00:1", false},
                                           ScopeCase{"::ffff:192.168.0.10", false}, ScopeCase{"::ffff:8.8.8.8", true},
                                           ScopeCase{"::127.0.0.1", false}, ScopeCase{"64:ff9b::10.0.0.1", false},
                                           ScopeCase{"64:ff9b::8.8.4.4", true}, ScopeCase{"2002:c0a8:0101::1", false},
                                           ScopeCase{"2002:0808:0808::1", true},
                                           // Public.
                                           ScopeCase{"2001:4860:4860::8888", true},
                                           ScopeCase{"2a00:1450:4001:82b::200e", true}, ScopeCase{"fbff::1", true},
                                           ScopeCase{"fe00::1", true}));

// An address that has neither 4 nor 16 bytes belongs to no family, and the answer then has to be
// "not public" rather than a guess.
TEST(AddressScope, AnAddressOfAnotherSizeIsNotPublic) {
  EXPECT_FALSE(is_public_address(IpAddress{}));
  EXPECT_FALSE(is_public_address(IpAddress{8, 8, 8}));
  // Parentheses make this five bytes of value 8; braces would make two bytes, 5 and 8.
  EXPECT_FALSE(is_public_address(IpAddress(5, 8)));
}

TEST(ParseIpAddress, ReadsBothFamiliesExactly) {
  EXPECT_EQ(parse_ip_address("192.168.0.1"), (IpAddress{192, 168, 0, 1}));
  EXPECT_EQ(parse_ip_address("::1"), (IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // Three of the eight groups are written, so the gap stands for five zero groups, and the short
  // group a fills two bytes, 0x00 0x0a.
  EXPECT_EQ(parse_ip_address("fe80::a:b"), (IpAddress{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0x0b}));
  EXPECT_EQ(parse_ip_address("1:2:3:4:5:6:7:8"), (IpAddress{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
  EXPECT_EQ(parse_ip_address("1::"), (IpAddress{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The mapped form stays 16 bytes long; the parser doesn't shorten it to the IPv4 address inside.
  EXPECT_EQ(parse_ip_address("::ffff:1.2.3.4"), (IpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
}

TEST(ParseIpAddress, RefusesWhatIsNotOneAddress) {
  for (const char* text :
       {"",          "1.2.3", "1.2.3.4.5", "256.0.0.1",   "01.2.3.4", "1.2.3.4 ",      "a.b.c.d",
        "localhost", ":",     ":::",       "1::2::3",     ":1::",     "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
        "12345::",   "::g",   "1:",        "::1.2.3.4:5", "[::1]",    "fe80::1%eth0",  "1:2:3:4:5:6:7::8"}) {
    EXPECT_FALSE(parse_ip_address(text).has_value()) << '"' << text << '"';
  }
}

TEST(ParseIpAddressList, KeepsTheEntriesThatParse) {
  // Commas and spaces both separate entries. The word that isn't an address and the empty entry
  // between two commas are dropped, and the other three keep their order.
  const auto list = parse_ip_address_list("127.0.0.1, ::1 nonsense,,10.0.0.2");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (IpAddress{127, 0, 0, 1}));
  EXPECT_EQ(list[1].size(), 16u);
  EXPECT_EQ(list[2], (IpAddress{10, 0, 0, 2}));
  EXPECT_TRUE(parse_ip_address_list("").empty());
}

}  // namespace
}  // namespace tolva
