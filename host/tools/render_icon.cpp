// Build tool: draws the application's SVG icon as a square PNG of the given size, for
// the icon theme folders an install fills.
//   render_icon <icon.svg> <size> <out.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/linux/svg_icon.h"

// Exits with 2 when the arguments are wrong and with 1 when reading, drawing or writing fails, so
// a build step can tell them apart.
int main(int argc, char** argv) {
  using namespace tolva::platform;
  if (argc != 4) {
    std::cerr << "usage: render_icon <icon.svg> <size> <out.png>\n";
    return 2;
  }
  const std::string_view size_text = argv[2];
  int size = 0;
  const auto parsed = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  // from_chars stops at the first character it can't use, so the end position is checked too:
  // "48px" parses as 48 but stops at the p and is refused. A number too large for int sets the
  // error code.
  if (parsed.ec != std::errc() || parsed.ptr != size_text.data() + size_text.size() || size <= 0 || size > 4096) {
    std::cerr << "render_icon: the size \"" << size_text << "\" is not a number of pixels from 1 to 4096.\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "render_icon: cannot read " << argv[1] << ".\n";
    return 1;
  }
  std::ostringstream svg;
  svg << in.rdbuf();
  auto picture = render_svg_icon(svg.str(), size);
  if (!picture) {
    std::cerr << "render_icon: " << argv[1] << ": " << picture.error() << "\n";
    return 1;
  }
  // On failure the library allocates the error; GErrorPtr takes it over and frees it on return.
  // The final nullptr ends the list of save options.
  GError* raw = nullptr;
  if (!gdk_pixbuf_save(picture->get(), argv[3], "png", &raw, nullptr)) {
    GErrorPtr error(raw);
    std::cerr << "render_icon: cannot write " << argv[3] << ": " << (error ? error->message : "unknown error") << ".\n";
    return 1;
  }
  return 0;
}
