#include "screen_capture/jpeg.h"

#include <turbojpeg.h>

#include <climits>

namespace tolva::screen_capture {
namespace {

struct HandleDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using CompressorHandle = std::unique_ptr<void, HandleDestroy>;

// Creating a compressor allocates libjpeg state; keep one per thread instead of one per image.
tjhandle thread_compressor() {
  thread_local CompressorHandle handle;
  if (!handle) handle.reset(tjInitCompress());
  return handle.get();
}

}  // namespace

void TurboJpegFree::operator()(unsigned char* p) const {
  tjFree(p);
}

std::optional<JpegBytes> encode_jpeg(const PixelView& pixels, platform::PixelFormat format, int quality) {
  if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0 || pixels.width > INT_MAX ||
      pixels.height > INT_MAX || pixels.stride > INT_MAX) {
    return std::nullopt;
  }
  tjhandle compressor = thread_compressor();
  if (compressor == nullptr) return std::nullopt;

  const int width = static_cast<int>(pixels.width);
  const int height = static_cast<int>(pixels.height);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int flags = 0;
  // Worst-case size up front, so the encoder never grows and copies its output; only the
  // pages it fills get touched. Past tjAlloc's int range it grows its own buffer instead.
  const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
  if (capacity != static_cast<unsigned long>(-1) && capacity <= INT_MAX) {
    buffer = tjAlloc(static_cast<int>(capacity));
    if (buffer == nullptr) return std::nullopt;
    size = capacity;
    flags = TJFLAG_NOREALLOC;
  }
  const int pixel_format = format == platform::PixelFormat::BGRA ? TJPF_BGRX : TJPF_RGBX;
  const int rc = tjCompress2(compressor, pixels.data, width, static_cast<int>(pixels.stride), height, pixel_format,
                             &buffer, &size, TJSAMP_420, quality, flags);
  JpegBytes out{std::unique_ptr<unsigned char, TurboJpegFree>(buffer), size};
  if (rc != 0) return std::nullopt;
  return out;
}

}  // namespace tolva::screen_capture
