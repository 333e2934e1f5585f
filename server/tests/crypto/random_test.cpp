/*
 * Tests the six-digit codes and random tokens by replacing the system's randomness with sources
 * whose output is known. ScriptedSource feeds chosen 32-bit numbers to the code generator and
 * shows how many it took. The token tests use both the default source and a counting one.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "crypto/base64url.h"

namespace tolva::server::crypto {
namespace {

// Hands out 32-bit big-endian values in order and counts how many were asked for.
class ScriptedSource {
 public:
  explicit ScriptedSource(std::vector<std::uint32_t> values) : values_(std::move(values)) {}

  ByteSource source() {
    // The returned function points back to this object, which must outlive it. A refused draw
    // doesn't move next_, so draws counts only values handed out.
    return [this](std::span<unsigned char> out) -> Result<void> {
      if (out.size() != 4) return fail("Only 4-byte draws are scripted.");
      if (next_ == values_.size()) return fail("The scripted source ran dry.");
      const std::uint32_t v = values_[next_++];
      out[0] = static_cast<unsigned char>(v >> 24);
      out[1] = static_cast<unsigned char>(v >> 16);
      out[2] = static_cast<unsigned char>(v >> 8);
      out[3] = static_cast<unsigned char>(v);
      return {};
    };
  }
  std::size_t draws() const { return next_; }

 private:
  std::vector<std::uint32_t> values_;
  std::size_t next_ = 0;
};

struct CodeCase {
  std::vector<std::uint32_t> draws;
  std::string code;
  std::size_t used;
};

TEST(SixDigitCode, RejectsDrawsAboveTheLastWholeMillionAndPadsWithZeros) {
  // 32 bits hold 4,294 whole millions. Values from 4,294,000,000 up would make the codes 000000 to
  // 967295 slightly likelier, so they are skipped. Below that the code is the remainder: 1,000,000
  // gives 000000.
  const CodeCase cases[] = {
      {{0}, "000000", 1},
      {{42}, "000042", 1},
      {{999'999}, "999999", 1},
      {{1'000'000}, "000000", 1},
      {{4'293'999'999U}, "999999", 1},     // the last accepted value
      {{4'294'000'000U, 7}, "000007", 2},  // the first rejected value
      {{UINT32_MAX, 4'294'967'000U, 123'456}, "123456", 3},
  };
  for (const auto& c : cases) {
    ScriptedSource scripted(c.draws);
    const auto code = six_digit_code(scripted.source());
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(scripted.draws(), c.used) << c.code;
  }
}

TEST(SixDigitCode, GivesUpWithASentenceWhenTheSourceFailsOrOnlyGivesRejects) {
  ScriptedSource broken({});
  const auto from_broken = six_digit_code(broken.source());
  ASSERT_FALSE(from_broken.ok());
  EXPECT_EQ(from_broken.error(), "The scripted source ran dry.");

  // The script holds more rejects than the generator may try, so the error must come from its own
  // limit and not from a dry source.
  ScriptedSource stuck(std::vector<std::uint32_t>(1000, UINT32_MAX));
  const auto from_stuck = six_digit_code(stuck.source());
  ASSERT_FALSE(from_stuck.ok());
  EXPECT_EQ(from_stuck.error(), "The system's random generator kept giving unusable values.");
  EXPECT_LT(stuck.draws(), 1000U);
}

TEST(RandomToken, Carries256BitsInBase64Url) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto token = random_token();
    ASSERT_TRUE(token.ok()) << token.error();
    // 32 bytes are ten groups of three, giving 40 characters, and two bytes over, giving 3 more.
    EXPECT_EQ(token->size(), 43U);
    const auto bytes = base64url_decode(*token);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->size(), 32U);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 8U);
}

TEST(RandomToken, IsTheSourcesBytesEncoded) {
  const ByteSource counting = [](std::span<unsigned char> out) -> Result<void> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i);
    return {};
  };
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += static_cast<char>(i);
  // Equality shows that the token is the source's 32 bytes in order, with nothing mixed in.
  EXPECT_EQ(*random_token(counting), base64url_encode(expected));
}

}  // namespace
}  // namespace tolva::server::crypto
