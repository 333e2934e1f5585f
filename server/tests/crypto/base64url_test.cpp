/*
 * Checks base64url encoding and decoding against known pairs in both directions, and that text
 * with more than one reading or foreign characters is refused.
 */
#include "crypto/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::server::crypto {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, without padding, plus bytes that need the URL alphabet's "-" and "_".
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg"},
    {"fo", "Zm8"},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg"},
    {"fooba", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "-_-_"},
    {std::string("\0\x01\xfe", 3), "AAH-"},
};

TEST(Base64Url, EncodesAndDecodesKnownVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64url_encode(v.bytes), v.text);
    const auto decoded = base64url_decode(v.text);
    ASSERT_TRUE(decoded.ok()) << v.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, v.bytes) << v.text;
  }
}

// Besides padding, foreign characters and impossible lengths, spare bits must be zero: "Zg" is
// "f", but "h" is 33, binary 100001, so "Zh" leaves 0001 over.
TEST(Base64Url, RefusesTextThatIsNotCanonicalUrlSafeBase64) {
  for (const std::string text : {"Zg==", "Zm9v+w", "Zm9v/w", "Z", "Zm9vY", "Zh", "Zm9", "Zm 9v", "Zm9v\n"}) {
    const auto decoded = base64url_decode(text);
    EXPECT_FALSE(decoded.ok()) << text;
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error().back(), '.') << text;
    }
  }
}

}  // namespace
}  // namespace tolva::server::crypto
