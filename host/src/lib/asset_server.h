// Answers the page's requests for its own files from the embedded table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/embedded_assets.h"
#include "lib/result.h"
#include "platform/page_host.h"

namespace tolva {

using platform::ServedAsset;

class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // `path` is the address's path ("/index.html", "/assets/x.js"); "/" means index.html.
  Result<ServedAsset> get(std::string_view path) const;

  static std::string mime_type_for(std::string_view path);

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace tolva
