// The UI's built files, Brotli-compressed into the executable at build time.
#pragma once

#include <cstddef>
#include <span>

namespace tolva {

struct EmbeddedAsset {
  const char* path;  // relative to the UI's root, e.g. "index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Defined by the generated table linked into the executable.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace tolva
