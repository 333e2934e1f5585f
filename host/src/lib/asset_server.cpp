/*
 * Finds an embedded file by its path, unpacks it with Brotli and returns it with a MIME type
 * chosen by extension.
 */
#include "lib/asset_server.h"

#include <brotli/decode.h>

namespace tolva {

std::string AssetServer::mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  // The comparison is case-sensitive, and an unlisted extension gets the generic binary type.
  for (const auto& t : kTypes)
    if (path.ends_with(t.ext)) return std::string(t.mime);
  return "application/octet-stream";
}

Result<ServedAsset> AssetServer::get(std::string_view path) const {
  // Query and fragment go first, then leading slashes: "/?x=1" becomes "/", then empty, and so
  // serves index.html.
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& asset : assets_) {
    if (path != asset.path) continue;
    std::string body(asset.original_size, '\0');
    // Brotli reads this as the buffer's capacity and overwrites it with the bytes written, so a
    // file that unpacks shorter than recorded is caught below.
    size_t decoded = body.size();
    auto status = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(body.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size)
      return fail("The embedded file " + std::string(path) + " is damaged.");
    return ServedAsset{mime_type_for(path), std::move(body)};
  }
  return fail("There is no file " + std::string(path) + " in this build.");
}

}  // namespace tolva
