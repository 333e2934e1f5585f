/*
 * Feeds the asset server a small table of Brotli-compressed files and checks what it serves. The
 * fixture compresses the page and script when it is built, and each request must give back the
 * original text with the MIME type of its extension, or an error.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <vector>

#include "lib/asset_server.h"

namespace tolva {
namespace {

std::vector<unsigned char> compress(const std::string& text) {
  // Room for the encoder's worst case; size goes in as the capacity and comes back as the
  // compressed length, to which the buffer is then cut.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

const std::string kPage = "<!doctype html><title>Zenlark</title>";
const std::string kScript(5000, 'x');

// Member order matters: the table points into the three vectors, so they are built first and must
// not be resized afterwards.
struct AssetServerTest : ::testing::Test {
  std::vector<unsigned char> page = compress(kPage);
  std::vector<unsigned char> script = compress(kScript);
  // Listed with an unpacked size of 100, so the lookup succeeds and the failure comes from
  // decompression.
  std::vector<unsigned char> damaged = {1, 2, 3, 4};
  std::vector<EmbeddedAsset> table = {
      {"index.html", page.data(), page.size(), kPage.size()},
      {"assets/app.js", script.data(), script.size(), kScript.size()},
      {"broken.css", damaged.data(), damaged.size(), 100},
  };
  AssetServer server{table};
};

TEST_F(AssetServerTest, ServesDecompressedFilesByPath) {
  // An empty path and "/" both mean index.html, and a query or fragment is cut off before the
  // lookup.
  for (const char* path : {"/", "", "/index.html", "/index.html?x=1", "index.html#/overlay"}) {
    auto served = server.get(path);
    ASSERT_TRUE(served.ok()) << path;
    EXPECT_EQ(served->body, kPage);
    EXPECT_EQ(served->mime_type, "text/html; charset=utf-8");
  }
  auto js = server.get("/assets/app.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->body, kScript);
  EXPECT_EQ(js->mime_type, "text/javascript; charset=utf-8");
}

TEST_F(AssetServerTest, MissingAndDamagedFilesAreErrors) {
  EXPECT_FALSE(server.get("/nothing.js").ok());
  // Dot segments aren't resolved: this would otherwise lead to the existing index.html.
  EXPECT_FALSE(server.get("/assets/../index.html").ok());
  auto broken = server.get("/broken.css");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("damaged"), std::string::npos);
}

TEST(AssetMime, ByExtension) {
  EXPECT_EQ(AssetServer::mime_type_for("fonts/a.woff2"), "font/woff2");
  EXPECT_EQ(AssetServer::mime_type_for("icons/logo.svg"), "image/svg+xml");
  EXPECT_EQ(AssetServer::mime_type_for("x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(AssetServer::mime_type_for("x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace tolva
